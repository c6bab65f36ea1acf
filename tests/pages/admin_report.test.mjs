// The engagement report: totals of every vote row per class, failures, paging past the
// backend's row cap, and what lands on paper.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { sql, signInAdmin } from '../support/backend.mjs';
import { usePages, teacher, holdRequests } from './harness.mjs';
import { openDeck, tableTexts, refuse, isTableRequest, CLASS_IDS } from './admin_harness.mjs';

const env = usePages();

const KINDS = ['good', 'ok', 'bad'];

/** Inserts one vote row per entry: [class_id, kind]. */
async function addVotes(votes) {
  for (const [classId, kind] of votes) {
    await sql('insert into public.class_moods (class_id, good_votes, ok_votes, bad_votes) values ($1, $2, $3, $4)',
      [classId, kind === 'good' ? 1 : 0, kind === 'ok' ? 1 : 0, kind === 'bad' ? 1 : 0]);
  }
}

/** The seven rows the report must show for these votes; rows of other classes count nowhere. */
function expectedRows(votes) {
  const totals = Object.fromEntries(CLASS_IDS.map((id) => [id, { good: 0, ok: 0, bad: 0 }]));
  for (const [classId, kind] of votes) if (CLASS_IDS.includes(classId)) totals[classId][kind]++;
  return CLASS_IDS.map((id) => [`Class ${id.toUpperCase()}`, ...KINDS.map((k) => `${totals[id][k]} votes`)]);
}

/** Presses "Generate Report" and waits until the button is given back. */
async function generate(page) {
  await page.click('#report-btn');
  await page.waitForFunction(() => {
    const button = document.getElementById('report-btn');
    return !button.disabled && button.textContent === 'Generate Report';
  });
}

const outputShown = (page) => page.isVisible('#report-output');
const reportDate = (page) => page.textContent('#report-date');
const localDate = (page, time) => page.evaluate((t) => new Date(t).toLocaleDateString(), time);

test('seven rows in class order, every vote counted once, other class names left out', async (t) => {
  const ignored = [['8A', 'good'], ['8h', 'bad'], [' 8a', 'ok'], ['8a ', 'good'], ['', 'bad'], ['Class 8A', 'ok'], ['9a', 'good']];
  const cases = [
    { name: 'no votes at all', votes: [] },
    { name: 'one vote of a kind is still "votes"', votes: [['8c', 'ok']] },
    { name: 'only other class names', votes: ignored },
    {
      name: 'votes spread over the classes, with other class names among them',
      votes: [['8a', 'good'], ['8a', 'good'], ['8a', 'bad'], ['8g', 'ok'], ['8d', 'bad'], ['8b', 'good'], ...ignored,
        ['8e', 'ok'], ['8e', 'ok'], ['8e', 'ok'], ['8f', 'good']],
    },
  ];
  const { context, page } = await openDeck(env);
  assert.equal(await outputShown(page), false, 'no report before the first press');
  for (const c of cases) {
    await t.test(c.name, async () => {
      await sql('truncate public.class_moods');
      await addVotes(c.votes);
      await generate(page);
      const first = await tableTexts(page, 'report-table-body');
      assert.deepEqual(first, expectedRows(c.votes));
      assert.equal(await outputShown(page), true);
      // A second press recomputes from scratch.
      await generate(page);
      assert.deepEqual(await tableTexts(page, 'report-table-body'), first);
    });
  }
  const labels = await page.$$eval('#report-table-body td:first-child > b', (cells) => cells.map((b) => b.textContent));
  assert.deepEqual(labels, CLASS_IDS.map((id) => `Class ${id.toUpperCase()}`), 'class labels in bold');
  assert.equal(await page.$$eval('#report-output td:not(.print-show), #report-output th:not(.print-show)', (c) => c.length), 0);
  await context.close();
});

test('votes written by a teacher\'s client are counted as numbers', async () => {
  await sql('truncate public.class_moods');
  const voter = await teacher({ prefix: 'voter' });
  const votes = [['8b', 'good'], ['8b', 'good'], ['8b', 'ok'], ['8f', 'bad']];
  for (const [classId, kind] of votes) {
    const { error } = await voter.client.from('class_moods').insert({
      class_id: classId, good_votes: kind === 'good' ? 1 : 0, ok_votes: kind === 'ok' ? 1 : 0, bad_votes: kind === 'bad' ? 1 : 0,
    });
    assert.equal(error, null);
  }
  const { context, page } = await openDeck(env);
  await generate(page);
  assert.deepEqual(await tableTexts(page, 'report-table-body'), expectedRows(votes));
  await context.close();
});

test('while compiling the button is held with "Compiling..."; the date is written with the figures', async () => {
  await sql('truncate public.class_moods');
  const { context, page } = await openDeck(env);
  const hold = await holdRequests(page, (r) => isTableRequest(r, 'class_moods'));
  await page.click('#report-btn');
  await hold.held;
  assert.deepEqual(await page.evaluate(() => {
    const b = document.getElementById('report-btn');
    return [b.disabled, b.textContent];
  }), [true, 'Compiling...']);
  assert.equal(await reportDate(page), '', 'no date before there are figures');
  hold.release();
  await page.waitForFunction(() => !document.getElementById('report-btn').disabled);
  assert.equal(await page.textContent('#report-btn'), 'Generate Report');
  assert.equal(await reportDate(page), await page.evaluate(() => new Date().toLocaleDateString()));
  await context.close();
});

test('a failed read says so and keeps the figures shown before under their own date', async (t) => {
  await sql('truncate public.class_moods');
  await addVotes([['8a', 'good'], ['8b', 'bad']]);
  const firstDay = Date.UTC(2025, 2, 3, 12);
  const secondDay = Date.UTC(2025, 8, 21, 12);
  const failures = [
    { name: 'network failure', abort: true },
    { name: 'refused', status: 403 },
    { name: 'server error', status: 500 },
  ];
  for (const f of failures) {
    await t.test(`${f.name}, after a report`, async () => {
      const { context, page } = await openDeck(env);
      await page.clock.setFixedTime(firstDay);
      await generate(page);
      assert.equal(await reportDate(page), await localDate(page, firstDay));
      assert.equal((await tableTexts(page, 'report-table-body')).length, 7);

      await refuse(page, (r) => isTableRequest(r, 'class_moods'), f);
      await page.clock.setFixedTime(secondDay);
      const before = await tableTexts(page, 'report-table-body');
      await generate(page);
      assert.equal(await reportDate(page), await localDate(page, firstDay));
      assert.deepEqual(await tableTexts(page, 'report-table-body'), before);
      assert.equal(await outputShown(page), true, 'stays displayed once shown');
      assert.equal(await page.textContent('#report-status'), 'Could not compile the report. Try again.');
      await context.close();
    });
    await t.test(`${f.name}, as the first press`, async () => {
      const { context, page } = await openDeck(env, undefined, {
        route: (p) => refuse(p, (r) => isTableRequest(r, 'class_moods'), f),
      });
      await generate(page);
      assert.equal(await outputShown(page), false, 'stays hidden before a first success');
      assert.deepEqual(await tableTexts(page, 'report-table-body'), []);
      assert.equal(await reportDate(page), '');
      assert.equal(await page.textContent('#report-status'), 'Could not compile the report. Try again.');
      await context.close();
    });
  }
});

test('more rows than one answer holds are all counted', async (t) => {
  const total = 2500;
  await sql('truncate public.class_moods');
  // Row i goes to class i mod 7 with kind i mod 3; every 50th row carries a foreign class name.
  await sql(`insert into public.class_moods (class_id, good_votes, ok_votes, bad_votes)
    select case when i % 50 = 0 then '8X' else (array['8a','8b','8c','8d','8e','8f','8g'])[1 + i % 7] end,
           (i % 3 = 0)::int, (i % 3 = 1)::int, (i % 3 = 2)::int
    from generate_series(1, $1::int) as i`, [total]);
  const votes = [];
  for (let i = 1; i <= total; i++) votes.push([i % 50 === 0 ? '8X' : CLASS_IDS[i % 7], KINDS[i % 3]]);

  // The fixture only proves paging if one plain read cannot return every row.
  const admin = await signInAdmin();
  const { data: onePage, error } = await admin.from('class_moods').select('*');
  assert.equal(error, null);
  assert.ok(onePage.length < total, `one answer held ${onePage.length} of ${total} rows`);

  await t.test('totals', async () => {
    const { context, page } = await openDeck(env);
    await generate(page);
    assert.deepEqual(await tableTexts(page, 'report-table-body'), expectedRows(votes));
    await generate(page);
    assert.deepEqual(await tableTexts(page, 'report-table-body'), expectedRows(votes), 'not doubled');
    await context.close();
  });

  await t.test('a page after the first one fails: no partial totals', async () => {
    const { context, page } = await openDeck(env);
    await generate(page);
    let reads = 0;
    await refuse(page, (r) => isTableRequest(r, 'class_moods') && reads++ === 1, { status: 500 });
    await generate(page);
    assert.ok(reads >= 2, 'the report read more than one page');
    assert.deepEqual(await tableTexts(page, 'report-table-body'), expectedRows(votes), 'the earlier figures, not partial ones');
    assert.equal(await page.textContent('#report-status'), 'Could not compile the report. Try again.');
    await context.close();
  });
});

test('the print button asks the page to print', async () => {
  const { context, page } = await openDeck(env);
  await generate(page);
  await page.evaluate(() => { window.printCalls = 0; window.print = () => { window.printCalls++; }; });
  await page.click('text=🖨️ Print Report Pack');
  assert.equal(await page.evaluate(() => window.printCalls), 1);
  await context.close();
});

test('on paper only the report card remains', async (t) => {
  await sql('truncate public.class_moods');
  const votes = [['8a', 'good'], ['8d', 'ok'], ['8d', 'ok']];
  await addVotes(votes);
  const listed = await teacher({ prefix: 'printed' });
  const screenOnly = [
    'Slatewise Admin', 'Back to Dashboard', 'Teacher Control Deck', 'Teacher Email', listed.email,
    'Generate Report', 'Print Report Pack', 'Centralized Class Rosters', 'Push List to Cloud', 'Bulk Import',
    'Global Audio Assets Configuration', 'Deploy Audio Configuration', 'Global Rolling Marquee Banner', 'Broadcast Live Notice',
  ];
  const cases = [
    { name: 'before a report', generateFirst: false, printed: ['Assistant Principal Engagement Report', 'Compile all live lesson feedback'], absent: ['Slatewise Analytics Summary', 'Class 8A'] },
    {
      name: 'with a report',
      generateFirst: true,
      printed: ['Assistant Principal Engagement Report', 'Slatewise Analytics Summary', 'Recipient: Assistant Principal',
        'COHORT ID', 'EXCELLENT', 'SATISFACTORY', 'NEEDS ATTENTION',
        ...expectedRows(votes).flat()],
      absent: [],
    },
  ];
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'slatewise-print-'));
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { context, page } = await openDeck(env);
      await page.fill('#announcement-input', 'notice typed on screen');
      await page.fill('#admin-roster-text', 'Roster Name On Screen');
      if (c.generateFirst) await generate(page);
      await page.emulateMedia({ media: 'print' });
      const file = path.join(dir, `${c.generateFirst ? 'report' : 'empty'}.pdf`);
      await page.pdf({ path: file });
      const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
      for (const expected of c.printed) assert.ok(text.includes(expected), `printed: ${expected}\n${text}`);
      for (const hidden of [...screenOnly, ...c.absent, 'notice typed on screen', 'Roster Name On Screen']) {
        assert.ok(!text.toLowerCase().includes(hidden.toLowerCase()), `not printed: ${hidden}\n${text}`);
      }
      await context.close();
    });
  }
  await fs.rm(dir, { recursive: true, force: true });
});
