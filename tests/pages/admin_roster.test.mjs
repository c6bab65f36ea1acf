// The roster editor: loading per class, the clean-up, clearing after confirmation, and pushing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sql } from '../support/backend.mjs';
import { usePages, holdRequests } from './harness.mjs';
import { openDeck, countCompletions, completions, refuse, isTableRequest, CLASS_IDS } from './admin_harness.mjs';

const env = usePages();

async function setRoster(classId, names) {
  await sql(`insert into public.rosters (class_id, student_names) values ($1, $2)
    on conflict (class_id) do update set student_names = excluded.student_names`, [classId, names]);
}
const storedRoster = async (classId) =>
  (await sql('select student_names from public.rosters where class_id = $1', [classId]))[0]?.student_names;
const workspace = (page) => page.inputValue('#admin-roster-text');
const setWorkspace = (page, text) => page.evaluate((t) => { document.getElementById('admin-roster-text').value = t; }, text);
const cleanUp = (page) => page.click('text=🪄 Bulk Import Clean Up (CSV/Excel)');

test('the selector lists the seven classes and loads the stored roster of the chosen one', async (t) => {
  await sql('truncate public.rosters');
  await setRoster('8a', 'Ann\nBob');
  await setRoster('8c', '  Padded  \n\nCara, Dan');
  await setRoster('8e', '');
  const { context, page } = await openDeck(env);
  // Unsaved edits are dropped only after a confirmation, given here.
  page.on('dialog', (dialog) => dialog.accept());
  assert.deepEqual(await page.$$eval('#admin-roster-select option', (os) => os.map((o) => [o.value, o.textContent])),
    CLASS_IDS.map((id) => [id, `Class ${id.toUpperCase()}`]));
  assert.equal(await workspace(page), 'Ann\nBob', 'class 8A at start-up');

  await countCompletions(page, 'fetchRosterForAdmin');
  const cases = [
    { classId: '8c', expect: '  Padded  \n\nCara, Dan' },
    { classId: '8b', expect: '', note: 'no row' },
    { classId: '8e', expect: '' },
    { classId: '8a', expect: 'Ann\nBob' },
  ];
  let loads = 0;
  for (const c of cases) {
    await t.test(`class ${c.classId}`, async () => {
      await setWorkspace(page, 'unsaved edits');
      await page.selectOption('#admin-roster-select', c.classId);
      await completions(page, 'fetchRosterForAdmin', ++loads);
      assert.equal(await workspace(page), c.expect);
    });
  }
  await context.close();
});

test('a roster answer for a class no longer selected is set aside', async () => {
  await sql('truncate public.rosters');
  await setRoster('8b', 'Late Answer');
  await setRoster('8c', 'Chosen Class');
  const { context, page } = await openDeck(env);
  await countCompletions(page, 'fetchRosterForAdmin');
  const hold = await holdRequests(page, (r) => isTableRequest(r, 'rosters') && r.url().includes('class_id=eq.8b'));
  await page.selectOption('#admin-roster-select', '8b');
  await hold.held;
  await page.selectOption('#admin-roster-select', '8c');
  await completions(page, 'fetchRosterForAdmin', 1);
  assert.equal(await workspace(page), 'Chosen Class');
  hold.release();
  await completions(page, 'fetchRosterForAdmin', 2);
  assert.equal(await workspace(page), 'Chosen Class');
  await context.close();
});

test('the clean-up splits at the four separators, trims, drops empty pieces and keeps the rest', async (t) => {
  const cases = [
    { name: 'mixed separators', text: 'A, B;;C\tD\n', expect: 'A\nB\nC\nD' },
    { name: 'spaces and line feeds only', text: '   \n  \n ', expect: '   \n  \n ' },
    { name: 'empty', text: '', expect: '' },
    { name: 'names with inner spaces', text: 'Anna Lee, Ben  Cho', expect: 'Anna Lee\nBen  Cho' },
    { name: 'Windows line ends', text: 'Xena\r\nYuri\r\n', expect: 'Xena\nYuri' },
    { name: 'order, case and duplicates kept', text: 'zoe;Zoe;ZOE;zoe;Adam', expect: 'zoe\nZoe\nZOE\nzoe\nAdam' },
    // Written back in quotes, so a second clean-up keeps one pupil.
    { name: 'a quoted cell stays whole and quoted', text: '"Lee, Anna",Ben', expect: '"Lee, Anna"\nBen' },
    { name: 'a quoted cell without a separator loses its quotes', text: '"Ann Lee";Bo', expect: 'Ann Lee\nBo' },
    { name: 'other punctuation is no separator', text: 'Mia|Noah / Olga.Petrova', expect: 'Mia|Noah / Olga.Petrova' },
    { name: 'runs of separators and blanks', text: ',,;\t\n , ; \nÉmile\t\t,Zoë;', expect: 'Émile\nZoë' },
    { name: 'already one name per line', text: 'Ann\nBob', expect: 'Ann\nBob' },
    { name: 'a spreadsheet paste', text: 'Name;Class\r\nAda Lovelace;8a\r\n;\r\nAlan Turing;8a\r\n', expect: 'Name\nClass\nAda Lovelace\n8a\nAlan Turing\n8a' },
  ];
  await sql("delete from public.rosters where class_id = '8a'");
  const { context, page, requests } = await openDeck(env);
  const before = requests.calls().length;
  for (const c of cases) {
    await t.test(c.name, async () => {
      await setWorkspace(page, c.text);
      await cleanUp(page);
      const once = await workspace(page);
      assert.equal(once, c.expect);
      await cleanUp(page);
      assert.equal(await workspace(page), once, 'a second clean-up changes nothing');
    });
  }
  assert.equal(requests.calls().length, before, 'the clean-up writes nothing');
  assert.equal(await storedRoster('8a'), undefined);
  await context.close();
});

test('clearing asks first: Cancel keeps the text, OK empties it; the stored roster stays', async (t) => {
  await setRoster('8a', 'Stored Name');
  const { context, page } = await openDeck(env);
  const cases = [
    { answer: 'dismiss', expect: 'Typed Name' },
    { answer: 'accept', expect: '' },
  ];
  for (const c of cases) {
    await t.test(c.answer, async () => {
      await setWorkspace(page, 'Typed Name');
      const asked = [];
      const answer = (dialog) => { asked.push([dialog.type(), dialog.message()]); dialog[c.answer](); };
      page.once('dialog', answer);
      await page.click('text=🗑️ Clear Workspace');
      assert.deepEqual(asked, [['confirm', 'Wipe workspace clear?']]);
      assert.equal(await workspace(page), c.expect);
      assert.equal(await storedRoster('8a'), 'Stored Name');
    });
  }
  await context.close();
});

test('a push stores the workspace unchanged under the class chosen when it was pressed', async (t) => {
  const cases = [
    { name: 'empty text', classId: '8a', text: '' },
    { name: 'one line of comma-separated names', classId: '8b', text: 'Ann, Bob, Cara' },
    { name: 'blanks and empty lines kept', classId: '8g', text: '  Ann  \n\n\tBob\n' },
    { name: 'markup and quotes', classId: '8d', text: `<b>Ann</b> "Bo" O'Neil & co` },
  ];
  await sql('truncate public.rosters');
  await setRoster('8a', 'to be replaced');
  const { context, page } = await openDeck(env);
  await countCompletions(page, 'saveRosterFromAdmin');
  await countCompletions(page, 'fetchRosterForAdmin');
  let pushes = 0;
  let loads = 0;
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.selectOption('#admin-roster-select', c.classId);
      await completions(page, 'fetchRosterForAdmin', ++loads);
      await setWorkspace(page, c.text);
      await page.click('#roster-save-btn');
      await completions(page, 'saveRosterFromAdmin', ++pushes);
      assert.equal(await storedRoster(c.classId), c.text);
      assert.equal(await page.textContent('#sync-status'), '✓ Synced!');
      assert.equal(await page.isEnabled('#roster-save-btn'), true);
    });
  }

  await t.test('class changed while the push is under way', async () => {
    const hold = await holdRequests(page, (r) => isTableRequest(r, 'rosters', 'POST'));
    page.on('dialog', (dialog) => dialog.accept());
    await page.selectOption('#admin-roster-select', '8c');
    await completions(page, 'fetchRosterForAdmin', ++loads);
    await setWorkspace(page, 'For Class 8C');
    await page.click('#roster-save-btn');
    await hold.held;
    assert.equal(await page.isDisabled('#roster-save-btn'), true, 'disabled while writing');
    await page.selectOption('#admin-roster-select', '8f');
    hold.release();
    await completions(page, 'saveRosterFromAdmin', ++pushes);
    assert.equal(await storedRoster('8c'), 'For Class 8C');
    assert.equal(await storedRoster('8f'), undefined);
  });
  await context.close();
});

test('the confirmation shows for 2500 ms after an accepted push', async () => {
  const { context, page } = await openDeck(env, undefined, { clock: true });
  await countCompletions(page, 'saveRosterFromAdmin');
  await setWorkspace(page, 'Timed');
  await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
  await page.click('#roster-save-btn');
  await completions(page, 'saveRosterFromAdmin', 1);
  assert.equal(await page.textContent('#sync-status'), '✓ Synced!');
  await page.clock.runFor(2400);
  assert.equal(await page.textContent('#sync-status'), '✓ Synced!');
  await page.clock.runFor(200);
  assert.equal(await page.textContent('#sync-status'), '');
  await context.close();
});

test('a refused push shows no confirmation and keeps the workspace for another try', async (t) => {
  for (const failure of [{ status: 403 }, { abort: true }]) {
    await t.test(failure.abort ? 'network failure' : `status ${failure.status}`, async () => {
      await setRoster('8a', 'Stored');
      const { context, page } = await openDeck(env, undefined, {
        route: (p) => refuse(p, (r) => isTableRequest(r, 'rosters', 'POST'), failure),
      });
      await countCompletions(page, 'saveRosterFromAdmin');
      await setWorkspace(page, 'Not Stored');
      await page.click('#roster-save-btn');
      await completions(page, 'saveRosterFromAdmin', 1);
      assert.equal(await page.textContent('#sync-status'), '');
      assert.equal(await page.isEnabled('#roster-save-btn'), true);
      assert.equal(await workspace(page), 'Not Stored');
      assert.equal(await storedRoster('8a'), 'Stored');
      await context.close();
    });
  }
});
