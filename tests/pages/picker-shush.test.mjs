// The name picker and the shush button in Chromium against the local backend.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sql } from '../support/backend.mjs';
import { usePages, teacher, openDashboard, holdRequests, until, pauseClock } from './harness.mjs';

const env = usePages();

async function setRoster(classId, names) {
  await sql(`insert into public.rosters (class_id, student_names) values ($1, $2)
    on conflict (class_id) do update set student_names = excluded.student_names`, [classId, names]);
}

// Replaces the page's random source with a fixed fraction, so a pick names a known piece.
async function fixRandom(page, fraction) {
  await page.evaluate((f) => { Math.random = () => f; }, fraction);
}

const picked = (page) => page.textContent('#picked-name');
const pickerEnabled = (page) => page.evaluate(() => !document.getElementById('picker-btn').disabled);

test('a pick takes the non-blank lines, trimmed, after eight shuffled names; Undo puts it back', async (t) => {
  // Pieces after blank lines are dropped: ["Ann Lee", "Bob"]; index = floor(fraction * 2).
  await setRoster('8a', '  Ann Lee  \n\n   \n\t\nBob\n');
  const cases = [
    { fraction: 0, expect: 'Ann Lee' },
    { fraction: 0.49, expect: 'Ann Lee' },
    { fraction: 0.5, expect: 'Bob' },
    { fraction: 0.999, expect: 'Bob' },
  ];
  const { context, page } = await openDashboard(env, await teacher({ picker: true }), { clock: true });
  await pauseClock(page);
  // Every text the picked name shows, one entry per change.
  await page.evaluate(() => {
    window.shownNames = [];
    new MutationObserver((records) => {
      for (const r of records) if (r.addedNodes.length) window.shownNames.push(r.addedNodes[0].textContent);
    }).observe(document.getElementById('picked-name'), { childList: true });
  });
  for (const c of cases) {
    await t.test(`random ${c.fraction}`, async () => {
      await page.evaluate(() => { document.getElementById('picked-name').textContent = '---'; });
      await page.evaluate(() => { window.shownNames = []; });
      await fixRandom(page, c.fraction);
      await page.click('#picker-btn');
      assert.equal(await pickerEnabled(page), false, 'disabled while shuffling');
      await page.clock.runFor(719);
      assert.equal(await pickerEnabled(page), false, 'still shuffling before the ninth run');
      await page.clock.runFor(1);
      assert.equal(await pickerEnabled(page), true);
      assert.equal(await picked(page), c.expect);
      const shown = await page.evaluate(() => window.shownNames);
      assert.equal(shown.length, 10, 'nine shuffle runs and the result');
      assert.ok(shown.every((name) => name === c.expect));
      assert.equal(await page.textContent('#picker-left'), '1 of 2 left');
      await page.click('#picker-undo');
      assert.equal(await page.textContent('#picker-left'), '2 of 2 left');
    });
  }
  await context.close();
});

test('no names: picking does nothing', async (t) => {
  const cases = [
    { name: 'no roster row', roster: null },
    { name: 'blank lines only', roster: '\n   \n\t\n' },
  ];
  const account = await teacher({ picker: true });
  for (const c of cases) {
    await t.test(c.name, async () => {
      await sql("delete from public.rosters where class_id = '8a'");
      if (c.roster !== null) await setRoster('8a', c.roster);
      const { context, page } = await openDashboard(env, account);
      await page.click('#picker-btn');
      assert.equal(await pickerEnabled(page), true);
      await page.waitForTimeout(900);
      assert.equal(await picked(page), '---');
      await context.close();
    });
  }
});

test('changing class loads that roster, and a late answer for the old class is set aside', async () => {
  await setRoster('8a', 'Alice');
  await setRoster('8b', 'Bruno');
  await setRoster('8c', 'Chen');
  const account = await teacher({ picker: true });
  const { context, page } = await openDashboard(env, account);
  const names = () => page.inputValue('#name-list');
  assert.equal(await names(), 'Alice');

  // Hold the read for 8b, switch on to 8c, and let 8b answer last.
  const slow = await holdRequests(page, (r) => r.method() === 'GET' && r.url().includes('class_id=eq.8b'));
  await page.selectOption('#roster-dropdown', '8b');
  await slow.held;
  const chenLoaded = page.waitForResponse((r) => r.url().includes('class_id=eq.8c'));
  await page.selectOption('#roster-dropdown', '8c');
  await chenLoaded;
  assert.equal(await until(names, (v) => v === 'Chen'), 'Chen');
  const brunoAnswered = page.waitForResponse((r) => r.url().includes('class_id=eq.8b'));
  slow.release();
  await brunoAnswered;
  await page.waitForTimeout(200);
  assert.equal(await names(), 'Chen');
  assert.equal(await page.inputValue('#roster-dropdown'), '8c');

  await page.click('#picker-btn');
  await until(() => pickerEnabled(page), (v) => v, { timeout: 3000 });
  assert.equal(await picked(page), 'Chen');
  await context.close();
});

test('roster names are shown as text', async () => {
  await setRoster('8a', '<img src=x onerror="window.injected=1">');
  const { context, page } = await openDashboard(env, await teacher({ picker: true }));
  await page.click('#picker-btn');
  await until(() => pickerEnabled(page), (v) => v, { timeout: 3000 });
  assert.equal(await picked(page), '<img src=x onerror="window.injected=1">');
  assert.equal(await page.locator('#picked-name img').count(), 0);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  await context.close();
});

test('the shush button plays the buzzer, then the voice 1500 ms later', async () => {
  await sql('truncate public.custom_audio');
  await sql("insert into public.custom_audio (id, buzzer_url, message_url) values (1, 'buzzer_hit.mp3', 'message.mp3')");
  const { context, page } = await openDashboard(env, await teacher({ buzzer: true }), { clock: true });
  await page.evaluate(() => {
    window.plays = [];
    // When the page asks for each sound (the play event itself comes a task later, at a time of the engine's choosing).
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      window.plays.push({ id: this.id, at: Date.now() });
      return play.call(this);
    };
    for (const id of ['buzzer-sound', 'message-sound']) {
      document.getElementById(id).addEventListener('playing', () => window.plays.push({ id, event: 'playing' }));
    }
  });
  await pauseClock(page);
  const clickedAt = await page.evaluate(() => Date.now());
  await page.click('.buzzer');
  await page.clock.runFor(1499);
  const early = await page.evaluate(() => ({
    buzzer: !document.getElementById('buzzer-sound').paused,
    voice: !document.getElementById('message-sound').paused,
  }));
  assert.deepEqual(early, { buzzer: true, voice: false });
  await page.clock.runFor(1);
  assert.equal(await page.evaluate(() => document.getElementById('message-sound').paused), false);

  // Both really play: each reaches "playing" and its media time moves on.
  const playing = await until(() => page.evaluate(() => window.plays.filter((p) => p.event).map((p) => p.id)),
    (ids) => ids.includes('buzzer-sound') && ids.includes('message-sound'));
  assert.ok(playing.includes('buzzer-sound') && playing.includes('message-sound'), `playing: ${playing}`);
  const played = await page.evaluate(() => window.plays.filter((p) => !p.event));
  assert.deepEqual(played.map((p) => [p.id, p.at - clickedAt]), [['buzzer-sound', 0], ['message-sound', 1500]]);
  const media = await page.evaluate(() => ['buzzer-sound', 'message-sound'].map((id) => {
    const el = document.getElementById(id);
    return { src: new URL(el.currentSrc).pathname, error: el.error && el.error.code };
  }));
  assert.deepEqual(media, [{ src: '/buzzer_hit.mp3', error: null }, { src: '/message.mp3', error: null }]);
  await context.close();
});

test('without a sound row the buzzer stays silent and shows nothing', async () => {
  await sql('truncate public.custom_audio');
  const { context, page } = await openDashboard(env, await teacher({ buzzer: true }));
  await page.evaluate(() => {
    window.playing = [];
    for (const id of ['buzzer-sound', 'message-sound']) {
      document.getElementById(id).addEventListener('playing', () => window.playing.push(id));
    }
  });
  // The page as it stands, less the notice's place, which moves on by itself.
  const content = async () => (await page.content()).replace(/(id="broadcast-ticker"[^>]*?) style="[^"]*"/, '$1');
  const before = await content();
  await page.click('.buzzer');
  await page.waitForTimeout(2000);
  const state = await page.evaluate(() => ({
    playing: window.playing,
    times: ['buzzer-sound', 'message-sound'].map((id) => document.getElementById(id).currentTime),
  }));
  assert.deepEqual(state, { playing: [], times: [0, 0] });
  assert.equal(await content(), before);
  assert.deepEqual((await page.pageErrors()).map(String), []);
  await context.close();
});
