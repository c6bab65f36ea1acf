// Who may read and write what, through the HTTP API with supabase-js, checked against what the
// database really holds afterwards: a refused write must leave every table as it was.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createTeacher, newClient, request, resetData, signInAdmin, sql } from '../support/backend.mjs';
import { TABLES, reseed, snapshot, tableRows } from './lib.mjs';

const actors = {};

before(async () => {
  await resetData();
  actors.anon = { client: newClient(), id: null };
  actors.teacher = await createTeacher('matrix');
  actors.other = await createTeacher('other');
  actors.spare = await createTeacher('spare');
  actors.admin = { client: await signInAdmin() };
  actors.admin.id = (await actors.admin.client.auth.getUser()).data.user.id;
});

// --- what each operation does, per table -------------------------------------------------------

// The singleton tables: one text column that the writes change.
const SINGLETON_COLUMN = { announcements: 'message', custom_audio: 'buzzer_url', teacher_notes: 'note_text' };

// Who sees which rows of a whole-table read.
const VISIBLE = {
  none: () => false,
  all: () => true,
  own: (row, ctx) => row.id === ctx.self.id,
  row1: (row) => row.id === 1,
};

// Each operation: optional setup SQL, the call, and a check on the table that the call had its effect.
function operation(table, op, ctx) {
  const self = ctx.self;
  if (SINGLETON_COLUMN[table]) {
    const column = SINGLETON_COLUMN[table];
    const rowId = op.endsWith(':2') ? 2 : 1;
    const value = `written by ${ctx.role} ${op}`;
    const hasValue = (rows) => rows.some((r) => r.id === rowId && r[column] === value);
    switch (op.split(':')[0]) {
      case 'insert': return {
        setup: `delete from public.${table} where id = ${rowId}`,
        call: (c) => c.from(table).insert({ id: rowId, [column]: value }), effect: hasValue,
      };
      case 'update': return { call: (c) => c.from(table).update({ [column]: value }).eq('id', rowId), effect: hasValue };
      case 'upsert': return { call: (c) => c.from(table).upsert({ id: rowId, [column]: value }), effect: hasValue };
      case 'upsert-new': return {
        setup: `delete from public.${table} where id = ${rowId}`,
        call: (c) => c.from(table).upsert({ id: rowId, [column]: value }), effect: hasValue,
      };
      default: break;
    }
  }
  if (table === 'rosters') {
    const value = `Names\nby ${ctx.role} ${op}`;
    switch (op) {
      case 'insert': return {
        call: (c) => c.from(table).insert({ class_id: '8d', student_names: value }),
        effect: (rows) => rows.some((r) => r.class_id === '8d' && r.student_names === value),
      };
      case 'update': return {
        call: (c) => c.from(table).update({ student_names: value }).eq('class_id', '8a'),
        effect: (rows) => rows.some((r) => r.class_id === '8a' && r.student_names === value),
      };
      case 'upsert': return {
        call: (c) => c.from(table).upsert({ class_id: '8a', student_names: value }),
        effect: (rows) => rows.some((r) => r.class_id === '8a' && r.student_names === value),
      };
      default: break;
    }
  }
  if (table === 'class_moods') {
    switch (op) {
      case 'insert': return {
        call: (c) => c.from(table).insert({ class_id: '8e', good_votes: 0, ok_votes: 1, bad_votes: 0 }),
        effect: (rows) => rows.filter((r) => r.class_id === '8e' && r.ok_votes === 1).length === 1,
      };
      // Turn the first recorded vote (8a, "good") into a "bad" one.
      case 'update': return {
        call: (c) => c.from(table).update({ good_votes: 0, bad_votes: 1 }).eq('id', 1),
        effect: (rows) => rows.some((r) => r.id === 1 && r.bad_votes === 1),
      };
      case 'upsert': return {
        call: (c) => c.from(table).upsert({ id: 1, class_id: '8a', good_votes: 0, ok_votes: 0, bad_votes: 1 }),
        effect: (rows) => rows.some((r) => r.id === 1 && r.bad_votes === 1),
      };
      default: break;
    }
  }
  if (table === 'profiles') {
    // The target of a write: the teacher's own row, or for the administrator another teacher's.
    const target = ctx.role === 'admin' ? ctx.other : ctx.teacher;
    const flagOn = (id, flag = 'can_see_timer') => (rows) => rows.some((r) => r.id === id && r[flag] === true);
    switch (op) {
      case 'insert': return {
        setup: `delete from public.profiles where id = '${target.id}'`,
        call: (c) => c.from(table).insert({ id: target.id, email: target.email, can_see_timer: true, can_see_picker: true, has_buzzer: true }),
        effect: flagOn(target.id),
      };
      case 'update': return { call: (c) => c.from(table).update({ can_see_timer: true }).eq('id', target.id), effect: flagOn(target.id) };
      case 'update:other': return { call: (c) => c.from(table).update({ has_buzzer: true }).eq('id', ctx.other.id), effect: flagOn(ctx.other.id, 'has_buzzer') };
      case 'update:own': return { call: (c) => c.from(table).update({ can_see_picker: true }).eq('id', self.id), effect: flagOn(self.id, 'can_see_picker') };
      case 'update:email': return {
        call: (c) => c.from(table).update({ email: 'changed@school.test' }).eq('id', target.id),
        effect: (rows) => rows.some((r) => r.id === target.id && r.email === 'changed@school.test'),
      };
      case 'upsert': return {
        call: (c) => c.from(table).upsert({ id: target.id, email: target.email, can_see_timer: true }),
        effect: flagOn(target.id),
      };
      default: break;
    }
  }
  throw new Error(`no operation ${op} on ${table}`);
}

// --- the rules --------------------------------------------------------------------------------------

// read: which rows a whole-table read returns. Writes: true = allowed, false = refused.
const RULES = {
  anon: {
    profiles: { read: 'none', insert: false, update: false, upsert: false },
    announcements: { read: 'none', insert: false, update: false, upsert: false },
    custom_audio: { read: 'none', insert: false, update: false, upsert: false },
    teacher_notes: { read: 'none', insert: false, update: false, upsert: false },
    rosters: { read: 'none', insert: false, update: false, upsert: false },
    class_moods: { read: 'none', insert: false, update: false, upsert: false },
  },
  teacher: {
    // Not one module flag, not even its own (the plain update targets its own row).
    profiles: { read: 'own', insert: false, update: false, upsert: false, 'update:other': false },
    announcements: { read: 'row1', insert: false, update: false, upsert: false },
    custom_audio: { read: 'row1', insert: false, update: false, upsert: false },
    // Upserting row 1 is allowed, and with it creating or changing that row; never another row.
    teacher_notes: { read: 'row1', insert: true, update: true, upsert: true, 'upsert-new': true, 'insert:2': false, 'upsert:2': false, 'update:2': false },
    rosters: { read: 'all', insert: false, update: false, upsert: false },
    class_moods: { read: 'none', insert: true, update: false, upsert: false },
  },
  admin: {
    // Module flags of any row, its own included, but no other column, and no new or replaced rows.
    profiles: { read: 'all', insert: false, update: true, upsert: false, 'update:own': true, 'update:email': false },
    announcements: { read: 'row1', insert: true, update: true, upsert: true, 'upsert-new': true, 'insert:2': false, 'upsert:2': false, 'update:2': false },
    custom_audio: { read: 'row1', insert: true, update: true, upsert: true, 'upsert-new': true, 'insert:2': false, 'upsert:2': false, 'update:2': false },
    teacher_notes: { read: 'row1', insert: true, update: true, upsert: true, 'upsert-new': true, 'upsert:2': false },
    rosters: { read: 'all', insert: true, update: true, upsert: true },
    class_moods: { read: 'all', insert: true, update: false, upsert: false },
  },
};

const CASES = [];
for (const [role, tables] of Object.entries(RULES)) {
  for (const [table, ops] of Object.entries(tables)) {
    for (const [op, expected] of Object.entries(ops)) CASES.push({ role, table, op, expected });
  }
}

function contextFor(role) {
  const self = role === 'anon' ? actors.anon : role === 'admin' ? actors.admin : actors.teacher;
  return { role, self, teacher: actors.teacher, other: actors.other, spare: actors.spare };
}

const sortRows = (rows) => [...rows].sort((a, b) => JSON.stringify(a).localeCompare(JSON.stringify(b)));

for (const { role, table, op, expected } of CASES) {
  const label = op === 'read' ? `${role} reads ${table}: ${expected} rows` : `${role} ${op} ${table}: ${expected ? 'allowed' : 'refused'}`;
  test(label, async () => {
    await reseed();
    const ctx = contextFor(role);
    const client = ctx.self.client;

    if (op === 'read') {
      const all = await tableRows(table);
      assert.ok(all.length > 0, `the seed left ${table} empty, so the read proves nothing`);
      const { data, error, status } = await client.from(table).select('*');
      const want = all.filter((row) => VISIBLE[expected](row, ctx));
      if (expected === 'none') {
        // Refused outright or an empty list: either way not one row leaks.
        assert.ok(error ? status === 401 || status === 403 : Array.isArray(data) && data.length === 0,
          `expected no rows, got status ${status}: ${JSON.stringify(error || data)}`);
        if (role === 'anon' && error) assert.equal(status, 401, JSON.stringify(error));
        return;
      }
      assert.equal(error, null, `read failed: ${JSON.stringify(error)}`);
      assert.deepEqual(sortRows(data), sortRows(want));
      return;
    }

    const { setup, call, effect } = operation(table, op, ctx);
    if (setup) await sql(setup);
    const before = await snapshot();
    assert.equal(effect(before[table]), false, 'the effect is already there before the call');
    const { error, status } = await call(client);
    const after = await snapshot();

    if (expected) {
      assert.equal(error, null, `refused with ${status}: ${JSON.stringify(error)}`);
      assert.ok(status >= 200 && status < 300, `status ${status}`);
      assert.ok(effect(after[table]), `the call succeeded but ${table} does not show it: ${JSON.stringify(after[table])}`);
      for (const other of TABLES.filter((t) => t !== table)) assert.deepEqual(after[other], before[other], `${other} changed too`);
      return;
    }
    assert.deepEqual(after, before, `a refused ${op} changed the database`);
    if (!op.startsWith('update')) {
      // An update that matches no row it may change is not an error; inserts and upserts must say no.
      assert.ok(error, `a refused ${op} was answered ${status} with no error`);
      assert.ok(status >= 400 && status < 500, `status ${status}: ${JSON.stringify(error)}`);
      // Anonymous callers are told to sign in, unless the request itself was malformed.
      if (role === 'anon') assert.ok(status === 401 || status === 400, `status ${status}: ${JSON.stringify(error)}`);
      assert.equal(typeof error.message, 'string');
    } else if (error) {
      assert.ok(status >= 400 && status < 500, `status ${status}: ${JSON.stringify(error)}`);
    }
  });
}

// Single-row reads as the pages make them.
const SINGLE_READS = [
  { role: 'teacher', what: 'its own profile', call: (c, ctx) => c.from('profiles').select('*').eq('id', ctx.teacher.id).single(), row: (ctx) => ctx.teacher.id },
  { role: 'teacher', what: "another teacher's profile", call: (c, ctx) => c.from('profiles').select('*').eq('id', ctx.other.id).single(), row: null },
  { role: 'admin', what: "a teacher's profile", call: (c, ctx) => c.from('profiles').select('*').eq('id', ctx.other.id).single(), row: (ctx) => ctx.other.id },
  { role: 'teacher', what: 'announcement 1', call: (c) => c.from('announcements').select('message').eq('id', 1).single(), value: { message: 'seed notice' } },
  { role: 'teacher', what: 'announcement 2', call: (c) => c.from('announcements').select('message').eq('id', 2).single(), row: null },
  { role: 'teacher', what: 'roster 8a', call: (c) => c.from('rosters').select('student_names').eq('class_id', '8a').single(), value: { student_names: 'Ada\nBen' } },
  { role: 'anon', what: 'roster 8a', call: (c) => c.from('rosters').select('student_names').eq('class_id', '8a').single(), row: null },
  { role: 'admin', what: 'a missing roster', call: (c) => c.from('rosters').select('student_names').eq('class_id', '8g').single(), row: null },
];

for (const { role, what, call, row, value } of SINGLE_READS) {
  test(`${role} single-row read of ${what}`, async () => {
    await reseed();
    const ctx = contextFor(role);
    const { data, error, status } = await call(ctx.self.client, ctx);
    if (value) {
      assert.equal(error, null, JSON.stringify(error));
      assert.deepEqual(data, value);
    } else if (row) {
      assert.equal(error, null, JSON.stringify(error));
      const [stored] = await sql('select * from public.profiles where id = $1', [row(ctx)]);
      assert.deepEqual(data, stored);
    } else {
      assert.equal(data, null);
      assert.ok(error, 'no error for a row that is not there or not visible');
      assert.ok([401, 403, 406].includes(status), `status ${status}`);
      if (status === 406) assert.equal(error.code, 'PGRST116');
    }
  });
}

// --- votes: who cast them, and how fast ---------------------------------------------------------

const VOTE = { class_id: '8b', good_votes: 1, ok_votes: 0, bad_votes: 0 };
const votesBy = async (id) => (await sql('select count(*)::int as n from public.class_moods where voter_id = $1', [id]))[0].n;

test('each vote records the account that cast it, which no caller can set to another', async (t) => {
  await sql('truncate public.class_moods restart identity');
  const { teacher, other } = actors;
  assert.equal((await teacher.client.from('class_moods').insert(VOTE)).error, null);
  assert.deepEqual(await sql('select voter_id from public.class_moods'), [{ voter_id: teacher.id }]);

  const FORGED = [
    { name: 'another account as voter', row: { ...VOTE, voter_id: other.id } },
    { name: 'no voter', row: { ...VOTE, voter_id: null } },
    { name: 'a vote cast long ago', row: { ...VOTE, cast_at: '2000-01-01T00:00:00Z' } },
  ];
  for (const { name, row } of FORGED) {
    await t.test(name, async () => {
      const before = await snapshot();
      const { error, status } = await teacher.client.from('class_moods').insert(row);
      assert.ok(error && status >= 400 && status < 500, `answered ${status}`);
      assert.deepEqual(await snapshot(), before);
    });
  }
});

test('one account casts at most 20 votes a minute; others vote on', async (t) => {
  await sql('truncate public.class_moods restart identity');
  const voter = await createTeacher('eager');
  const CASES = [
    { name: '20 votes one by one are kept', votes: 20, each: true, kept: 20 },
    { name: 'the 21st is refused', votes: 1, each: true, kept: 20, status: 429 },
    { name: 'a batch is refused whole', votes: 5, each: false, kept: 20, status: 429 },
  ];
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const answers = [];
      if (c.each) for (let i = 0; i < c.votes; i++) answers.push(await voter.client.from('class_moods').insert(VOTE));
      else answers.push(await voter.client.from('class_moods').insert(Array.from({ length: c.votes }, () => VOTE)));
      const last = answers.at(-1);
      if (c.status) {
        assert.equal(last.status, c.status, JSON.stringify(last.error));
        assert.match(last.error.message, /Too many votes/);
      } else {
        assert.deepEqual(answers.filter((a) => a.error), []);
      }
      assert.equal(await votesBy(voter.id), c.kept);
    });
  }
  await t.test('one account in a thousand-row batch adds nothing', async () => {
    const other = await createTeacher('batch');
    const { status } = await other.client.from('class_moods').insert(Array.from({ length: 1000 }, () => VOTE));
    assert.equal(status, 429);
    assert.equal(await votesBy(other.id), 0);
  });
  await t.test('another account still votes', async () => {
    assert.equal((await actors.spare.client.from('class_moods').insert(VOTE)).error, null);
  });
  await t.test('votes older than a minute no longer count', async () => {
    await sql("update public.class_moods set cast_at = cast_at - interval '61 seconds' where voter_id = $1", [voter.id]);
    assert.equal((await voter.client.from('class_moods').insert(VOTE)).error, null);
  });
});

// --- tokens of sessions that have ended -----------------------------------------------------------

test('a token stops working for tables the moment its session ends', async (t) => {
  const WAYS = [
    { name: 'signed out', end: async (teacher) => { await teacher.client.auth.signOut(); } },
    { name: 'signed out elsewhere (all sessions)', end: async (teacher) => {
      const again = newClient();
      await again.auth.signInWithPassword({ email: teacher.email, password: teacher.password });
      await again.auth.signOut({ scope: 'global' });
    } },
    { name: 'account deleted', end: async (teacher) => { await sql('delete from auth.users where id = $1', [teacher.id]); } },
  ];
  for (const { name, end } of WAYS) {
    await t.test(name, async () => {
      const teacher = await createTeacher('ended');
      const token = (await teacher.client.auth.getSession()).data.session.access_token;
      const note = { id: 1, note_text: `written after: ${name}` };
      const write = () => request('/rest/v1/teacher_notes', { method: 'POST', token, body: JSON.stringify(note),
        headers: { 'Content-Type': 'application/json', Prefer: 'resolution=merge-duplicates' } });
      assert.equal((await write()).status, 201, 'the live session could not write (control)');
      await end(teacher);
      await sql('delete from public.teacher_notes');
      const before = await snapshot();
      const answer = await write();
      assert.equal(answer.status, 401, answer.text);
      assert.equal(answer.json.code, 'PGRST301');
      const read = await request('/rest/v1/rosters?select=*', { token });
      assert.equal(read.status, 401, read.text);
      assert.deepEqual(await snapshot(), before);
    });
  }
});
