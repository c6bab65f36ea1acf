// The lesson vote and the handover note in Chromium against the local backend.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sql } from '../support/backend.mjs';
import { usePages, teacher, openDashboard, holdRequests, until, pauseClock } from './harness.mjs';

const env = usePages();

const votes = () => sql('select class_id, good_votes, ok_votes, bad_votes from public.class_moods order by id');
const storedNote = async () => (await sql('select note_text from public.teacher_notes where id = 1'))[0]?.note_text;
const voteButtonsEnabled = (page) => page.$$eval('.mood-b', (bs) => bs.map((b) => !b.disabled));
const isNoteSave = (r) => ['POST', 'PATCH'].includes(r.method) && r.path === '/rest/v1/teacher_notes';

// Records every text the vote status shows.
async function watchVoteStatus(page) {
  await page.evaluate(() => {
    window.statusChanges = [];
    new MutationObserver(() => window.statusChanges.push(document.getElementById('vote-status').textContent))
      .observe(document.getElementById('vote-status'), { childList: true, characterData: true, subtree: true });
  });
}

test('one click records one vote for the class in the drop-down', async (t) => {
  const cases = [
    { face: 'Great', classId: '8d', row: { good_votes: 1, ok_votes: 0, bad_votes: 0 } },
    { face: 'Okay', classId: '8g', row: { good_votes: 0, ok_votes: 1, bad_votes: 0 } },
    { face: 'Confused', classId: '8a', row: { good_votes: 0, ok_votes: 0, bad_votes: 1 } },
  ];
  const account = await teacher({ picker: true });
  for (const c of cases) {
    await t.test(`${c.face} for ${c.classId}`, async () => {
      await sql('truncate public.class_moods');
      const { context, page } = await openDashboard(env, account, { clock: true });
      await page.selectOption('#roster-dropdown', c.classId);
      await watchVoteStatus(page);
      await pauseClock(page);
      // A double click at the pointer: the second lands on a disabled button.
      const box = await page.locator(`.mood-b:has-text("${c.face}")`).boundingBox();
      await page.mouse.dblclick(box.x + box.width / 2, box.y + box.height / 2);
      await until(() => page.textContent('#vote-status'), (s) => s === '✓ Vote Tracked!');
      assert.equal(await page.textContent('#vote-status'), '✓ Vote Tracked!');
      assert.deepEqual(await voteButtonsEnabled(page), [false, false, false]);

      // The clock stands still until now: the buttons come back, and the status empties, 2000 ms later.
      await page.clock.runFor(1999);
      assert.deepEqual(await voteButtonsEnabled(page), [false, false, false]);
      assert.equal(await page.textContent('#vote-status'), '✓ Vote Tracked!');
      await page.clock.runFor(1);
      assert.deepEqual(await voteButtonsEnabled(page), [true, true, true]);
      assert.equal(await page.textContent('#vote-status'), '');
      assert.deepEqual(await page.evaluate(() => window.statusChanges), ['✓ Vote Tracked!', '']);

      assert.deepEqual(await votes(), [{ class_id: c.classId, ...c.row }]);
      await context.close();
    });
  }
});

test('with the picker card hidden a vote goes to 8a', async () => {
  await sql('truncate public.class_moods');
  const { context, page } = await openDashboard(env, await teacher());
  await page.click('.mood-b:has-text("Great")');
  await until(() => page.textContent('#vote-status'), (s) => s === '✓ Vote Tracked!');
  assert.deepEqual(await votes(), [{ class_id: '8a', good_votes: 1, ok_votes: 0, bad_votes: 0 }]);
  await context.close();
});

test('the note is saved once, 1000 ms after the last keystroke', async (t) => {
  const cases = [
    { name: 'typing with short pauses', start: '', bursts: [['Ro'], ['om 4'], [' ok']], expect: 'Room 4 ok' },
    { name: 'emptying the note saves the empty text', start: 'old note', bursts: [['Control+A', 'Backspace']], expect: '' },
    { name: 'an edit in the middle of the stored note', start: 'Room 4', bursts: [['Home', 'Lab '], ['End', '!']], expect: 'Lab Room 4!' },
  ];
  const account = await teacher();
  for (const c of cases) {
    await t.test(c.name, async () => {
      await sql('truncate public.teacher_notes');
      if (c.start) await sql('insert into public.teacher_notes (id, note_text) values (1, $1)', [c.start]);
      const { context, page, requests } = await openDashboard(env, account, { clock: true });
      assert.equal(await page.inputValue('#staff-notepad'), c.start);
      await pauseClock(page);
      await page.focus('#staff-notepad');
      await page.keyboard.press('End');
      // A burst: named keys are pressed, anything else is typed; each burst ends with an edit.
      const NAMED = ['Control+A', 'Backspace', 'Home', 'End'];
      for (const burst of c.bursts) {
        for (const keys of burst) {
          if (NAMED.includes(keys)) await page.keyboard.press(keys); else await page.keyboard.type(keys);
        }
        assert.equal(await page.textContent('#save-status-text'), 'Typing...');
        await page.clock.runFor(900);
      }
      assert.equal(requests.count(isNoteSave), 0, 'nothing is saved while typing');
      await page.clock.runFor(99);
      assert.equal(requests.count(isNoteSave), 0, 'nothing is saved before 1000 ms');
      const answered = page.waitForResponse((r) => ['POST', 'PATCH'].includes(r.request().method()) && r.url().includes('/rest/v1/teacher_notes'));
      await page.clock.runFor(1);
      await answered;
      assert.equal(requests.count(isNoteSave), 1);
      assert.equal(await storedNote(), c.expect);
      await until(() => page.textContent('#save-status-text'), (s) => s === 'Saved to Cloud ✓');
      const indicator = () => page.evaluate(() => {
        const el = document.getElementById('save-status-text');
        return { text: el.textContent, color: getComputedStyle(el).color, opacity: el.style.opacity };
      });
      assert.deepEqual(await indicator(), { text: 'Saved to Cloud ✓', color: 'rgb(31, 122, 52)', opacity: '1' });
      await page.clock.runFor(2000);
      assert.equal((await indicator()).opacity, '0');
      assert.equal(requests.count(isNoteSave), 1);
      await context.close();
    });
  }
});

test('saves take effect in the order they were started under a slow backend', async () => {
  await sql('truncate public.teacher_notes');
  const account = await teacher();
  const { context, page, requests } = await openDashboard(env, account, { clock: true });
  const slow = await holdRequests(page, (r) => ['POST', 'PATCH'].includes(r.method()) && r.url().includes('/rest/v1/teacher_notes'));
  await pauseClock(page);
  await page.focus('#staff-notepad');
  await page.keyboard.type('first');
  await page.clock.runFor(1000);
  await slow.held;
  await page.keyboard.type(' second');
  await page.clock.runFor(1000);
  await page.waitForTimeout(300);
  assert.equal(requests.count(isNoteSave), 1, 'the second save waits for the first');
  assert.equal(await page.textContent('#save-status-text'), 'Typing...');

  slow.release();
  const stored = await until(storedNote, (v) => v === 'first second');
  assert.equal(stored, 'first second');
  const bodies = requests.all().filter(isNoteSave).map((r) => JSON.parse(r.body).note_text);
  assert.deepEqual(bodies, ['first', 'first second']);
  await until(() => page.textContent('#save-status-text'), (s) => s === 'Saved to Cloud ✓');
  assert.equal(await page.textContent('#save-status-text'), 'Saved to Cloud ✓');
  await context.close();
});

test('a save overtaken by typing does not claim the note is saved', async () => {
  await sql('truncate public.teacher_notes');
  const { context, page } = await openDashboard(env, await teacher(), { clock: true });
  const slow = await holdRequests(page, (r) => ['POST', 'PATCH'].includes(r.method()) && r.url().includes('/rest/v1/teacher_notes'));
  await pauseClock(page);
  await page.focus('#staff-notepad');
  await page.keyboard.type('draft');
  await page.clock.runFor(1000);
  await slow.held;
  await page.keyboard.type(' more');
  const firstAnswered = page.waitForResponse((r) => ['POST', 'PATCH'].includes(r.request().method()) && r.url().includes('/rest/v1/teacher_notes'));
  slow.release();
  await firstAnswered;
  await page.waitForTimeout(200);
  assert.equal(await page.textContent('#save-status-text'), 'Typing...');
  assert.equal(await storedNote(), 'draft');
  await context.close();
});

test('text typed before the stored note arrives is kept with it', async () => {
  await sql('truncate public.teacher_notes');
  await sql("insert into public.teacher_notes (id, note_text) values (1, 'stored note')");
  let slow;
  const { context, page } = await openDashboard(env, await teacher(), {
    wait: false,
    route: async (p) => {
      slow = await holdRequests(p, (r) => r.method() === 'GET' && r.url().includes('/rest/v1/teacher_notes'));
    },
  });
  await slow.held;
  await page.fill('#staff-notepad', 'typed early');
  slow.release();
  const combined = 'stored note\ntyped early';
  assert.equal(await until(() => page.inputValue('#staff-notepad'), (v) => v === combined), combined);
  assert.equal(await until(storedNote, (v) => v === combined), combined);
  await context.close();
});
