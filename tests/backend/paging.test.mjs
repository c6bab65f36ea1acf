// An answer holds at most the configured number of rows; .range() pages through the rest.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { createTeacher, resetData, signInAdmin, sql } from '../support/backend.mjs';
import { query } from '../support/pg-client.mjs';
import { startService } from './lib.mjs';

const DEFAULT_CAP = 1000;
const ROWS = 2500;

let admin;
let teacher;
before(async () => {
  await resetData();
  await sql(`insert into public.class_moods (class_id, good_votes, ok_votes, bad_votes)
             select '8' || chr(97 + n % 7), 1, 0, 0 from generate_series(1, ${ROWS}) as n`);
  admin = await signInAdmin();
  teacher = await createTeacher('pager');
});

const ids = (rows) => rows.map((r) => r.id);

test(`a whole-table read stops at ${DEFAULT_CAP} rows`, async () => {
  const { data, error, status } = await admin.from('class_moods').select('*');
  assert.equal(error, null, JSON.stringify(error));
  assert.equal(status, 200);
  assert.equal(data.length, DEFAULT_CAP);
  assert.equal(new Set(ids(data)).size, DEFAULT_CAP);
});

const PAGES = [
  { from: 0, to: 999, rows: 1000 },
  { from: 1000, to: 1999, rows: 1000 },
  { from: 2000, to: 2999, rows: 500 },
  { from: 2400, to: 2499, rows: 100 },
  { from: 0, to: 4999, rows: DEFAULT_CAP },
  { from: 2499, to: 2499, rows: 1 },
  { from: 3000, to: 3999, rows: 0 },
];

test('.range() reads the pages the cap leaves out', async (t) => {
  for (const { from, to, rows } of PAGES) {
    await t.test(`range(${from}, ${to}) gives ${rows} rows`, async () => {
      const { data, error } = await admin.from('class_moods').select('*').range(from, to);
      assert.equal(error, null, JSON.stringify(error));
      assert.equal(data.length, rows);
    });
  }
  await t.test('the pages together are every row, once', async () => {
    const seen = [];
    for (let from = 0; ; from += 700) {
      const { data, error } = await admin.from('class_moods').select('id').range(from, from + 699);
      assert.equal(error, null, JSON.stringify(error));
      seen.push(...ids(data));
      if (data.length < 700) break;
    }
    const stored = ids(await sql('select id from public.class_moods'));
    assert.equal(seen.length, ROWS);
    assert.deepEqual([...seen].sort((a, b) => a - b), stored.sort((a, b) => a - b));
  });
  await t.test('.limit() asks for fewer', async () => {
    const { data, error } = await admin.from('class_moods').select('*').limit(7);
    assert.equal(error, null);
    assert.equal(data.length, 7);
  });
  await t.test('paging does not widen what a teacher may see', async () => {
    const { data, error } = await teacher.client.from('class_moods').select('*').range(0, 2999);
    assert.ok(error || data.length === 0, `a teacher paged through ${data?.length} votes`);
  });
});

test('the cap is a setting', async () => {
  const cap = 50;
  const service = await startService(['--max-rows', String(cap)]);
  try {
    const client = service.client();
    const signUp = await client.auth.signUp({ email: 'pager@school.test', password: 'pager-password', options: { data: { first_name: 'P', last_name: '' } } });
    assert.equal(signUp.error, null, signUp.error?.message);
    await query({ socketDir: path.join(service.dataDir, 'postgres') },
      `insert into public.rosters (class_id, student_names) select 'c' || n, 'name ' || n from generate_series(1, 120) as n`);

    const whole = await client.from('rosters').select('*');
    assert.equal(whole.error, null, JSON.stringify(whole.error));
    assert.equal(whole.data.length, cap);
    const seen = [];
    for (const [from, to, rows] of [[0, 49, 50], [50, 99, 50], [100, 149, 20]]) {
      const page = await client.from('rosters').select('class_id').range(from, to);
      assert.equal(page.error, null, JSON.stringify(page.error));
      assert.equal(page.data.length, rows, `range(${from}, ${to})`);
      seen.push(...page.data.map((r) => r.class_id));
    }
    assert.equal(new Set(seen).size, 120);
  } finally {
    await service.stop();
  }
});
