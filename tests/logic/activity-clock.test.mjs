import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStopwatch, timerReading } from '../../dist/js/activity-clock.js';

test('the reading runs down, rests one second at 00:00, then counts the overtime up', () => {
  const cases = [
    [0, { overtime: false, seconds: 60 }],
    [59, { overtime: false, seconds: 1 }],
    [60, { overtime: false, seconds: 0 }],
    [61, { overtime: true, seconds: 0 }],
    [62, { overtime: true, seconds: 1 }],
    [6061, { overtime: true, seconds: 6000 }],
  ];
  for (const [elapsed, reading] of cases) assert.deepEqual(timerReading(60, elapsed), reading, `${elapsed} s in`);
});

test('the stopwatch keeps time from the clock, however seldom it is read', () => {
  let now = 1_000_000;
  const watch = createStopwatch(() => now);
  assert.equal(watch.elapsed(), 0);
  watch.start();
  now += 999;
  assert.equal(watch.elapsed(), 0);
  assert.equal(watch.untilNextSecond(), 1);
  // A page held back for ten minutes reads ten minutes at its first look.
  now += 600_001;
  assert.equal(watch.elapsed(), 601);
  // Stopped part-way through a second, it keeps the part and counts on from it.
  now += 500;
  watch.stop();
  now += 60_000;
  assert.equal(watch.elapsed(), 601);
  watch.start();
  watch.start(); // a second start while running changes nothing
  now += 500;
  assert.equal(watch.elapsed(), 602);
  // A restart while running counts from now; while stopped, from the next start.
  watch.restart();
  assert.equal(watch.elapsed(), 0);
  now += 2_000;
  assert.equal(watch.elapsed(), 2);
  watch.stop();
  watch.restart();
  now += 5_000;
  assert.equal(watch.elapsed(), 0);
  assert.equal(watch.running, false);
});

test('a clock set back never makes the count go backwards', () => {
  let now = 50_000;
  const watch = createStopwatch(() => now);
  watch.start();
  now += 3_000;
  assert.equal(watch.elapsed(), 3);
  watch.stop();
  watch.start();
  now -= 3_600_000;
  assert.equal(watch.elapsed(), 3);
});
