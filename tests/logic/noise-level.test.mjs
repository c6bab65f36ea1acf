import { test } from 'node:test';
import assert from 'node:assert/strict';
import { LINE, alertStep, applySettingsOp, bandOf, levelOf, lineDecibels, rms, smooth } from '../../dist/js/noise-level.js';

test('the level is relative to the quiet level, and sensitivity moves where "loud" begins', () => {
  const floor = 0.01;
  assert.equal(levelOf(0.005, floor, 5), 0, 'quieter than the floor reads 0');
  // At the line's own distance above the floor the level is exactly the line, whatever the sensitivity.
  for (const sensitivity of [1, 5, 10]) {
    const atLine = floor * 10 ** (lineDecibels(sensitivity) / 20);
    assert.ok(Math.abs(levelOf(atLine, floor, sensitivity) - LINE) < 1e-9, `sensitivity ${sensitivity}`);
  }
  assert.ok(levelOf(0.1, floor, 10) > levelOf(0.1, floor, 1), 'more sensitive reads higher');
  assert.equal(levelOf(1, floor, 10), 100, 'capped at 100');
  assert.equal(Math.round(rms([0.5, -0.5, 0.5, -0.5]) * 1000), 500);
  assert.deepEqual([10, 50, 80].map((l) => bandOf(l).word), ['Calm', 'Getting loud', 'Loud']);
});

test('smoothing rises within a fraction of a second and falls over seconds', () => {
  let shown = 0;
  for (let t = 0; t < 300; t += 100) shown = smooth(shown, 100, 100);
  assert.ok(shown > 90, `after 0.3 s loud: ${shown}`);
  for (let t = 0; t < 300; t += 100) shown = smooth(shown, 0, 100);
  assert.ok(shown > 60, `0.3 s after the noise stops it is still high: ${shown}`);
});

test('an alert needs the level over the line for the whole hold time, and never while paused', () => {
  const hold = { holdMs: 2000 };
  let state = { overSince: null, alerting: false };
  const run = (levels, options = hold) => {
    const seen = [];
    levels.forEach((level, i) => { state = alertStep(state, level, i * 100, options); seen.push(state.alerting); });
    return seen;
  };
  assert.ok(!run([90, 90, 90, 20, 90, 90, 90]).some(Boolean), 'short bursts never add up');
  state = { overSince: null, alerting: false };
  const sustained = run(Array(25).fill(90));
  assert.equal(sustained.indexOf(true), 20, 'the alert comes at 2 s over the line');
  state = { overSince: null, alerting: false };
  assert.ok(!run(Array(25).fill(90), { holdMs: 2000, pausedUntil: 60000 }).some(Boolean), 'paused: no alert');
});

test('settings: one change at a time, kept within their ranges', () => {
  let settings = applySettingsOp(undefined, { type: 'set', field: 'holdSeconds', value: 7 });
  settings = applySettingsOp(settings, { type: 'set', field: 'sensitivity', value: 42 });
  assert.deepEqual(settings, { sensitivity: 10, holdSeconds: 7, shush: false });
  assert.deepEqual(applySettingsOp(settings, { type: 'set', field: 'floor', value: 0.3 }), settings, 'nothing else is kept');
});
