// The handover note's revision: the database advances it on every write, whoever writes, so a
// save made on the condition of an older revision changes nothing; the SQL can run again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createTeacher, sql } from '../support/backend.mjs';

const stored = async () => (await sql('select note_text, revision from public.teacher_notes where id = 1'))[0];

test('every insert and update advances the revision, whoever writes and whatever revision they send', async (t) => {
  await sql('truncate public.teacher_notes');
  const { client } = await createTeacher('revision');
  const writers = [
    { name: 'insert through the API', write: () => client.from('teacher_notes').insert({ id: 1, note_text: 'a' }) },
    { name: 'upsert through the API, as older pages save', write: () => client.from('teacher_notes').upsert({ id: 1, note_text: 'b' }) },
    { name: 'update through the API', write: () => client.from('teacher_notes').update({ note_text: 'c' }).eq('id', 1) },
    { name: 'a revision sent by the client is replaced', write: () => client.from('teacher_notes').update({ note_text: 'd', revision: 1 }).eq('id', 1) },
    { name: 'an update straight in the database', write: async () => { await sql("update public.teacher_notes set note_text = 'e'"); return {}; } },
  ];
  let last = 0;
  for (const w of writers) {
    await t.test(w.name, async () => {
      const { error } = await w.write();
      assert.equal(error ?? null, null);
      const { revision } = await stored();
      assert.ok(revision > last, `revision ${revision} after ${last}`);
      last = revision;
    });
  }
});

test('an update on the condition of a revision that is no longer stored changes no row', async () => {
  await sql('truncate public.teacher_notes');
  const a = (await createTeacher('revision-a')).client;
  const b = (await createTeacher('revision-b')).client;
  await a.from('teacher_notes').insert({ id: 1, note_text: 'Room 6' });
  const { revision: seen } = await stored();

  const first = await b.from('teacher_notes').update({ note_text: 'Room 6 - chairs moved' })
    .eq('id', 1).eq('revision', seen).select('revision');
  assert.equal(first.error, null);
  assert.equal(first.data.length, 1);
  assert.ok(first.data[0].revision > seen, 'the new revision comes back');

  const stale = await a.from('teacher_notes').update({ note_text: 'Room 6 - plant watered' })
    .eq('id', 1).eq('revision', seen).select('revision');
  assert.equal(stale.error, null);
  assert.deepEqual(stale.data, []);
  assert.deepEqual(await stored(), { note_text: 'Room 6 - chairs moved', revision: first.data[0].revision });

  const conflict = await a.from('teacher_notes').insert({ id: 1, note_text: 'first note' }).select('revision');
  assert.equal(conflict.error?.code, '23505', 'a first note stored meanwhile is not overwritten either');
});

test('the revision SQL can run again on a project that has notes', async () => {
  await sql('truncate public.teacher_notes');
  await sql("insert into public.teacher_notes (id, note_text) values (1, 'kept')");
  const before = await stored();
  const file = path.join(process.env.SLATEWISE_SOURCE_DIR, 'backend/sql/30-note-revision.sql');
  await sql(readFileSync(file, 'utf8'));
  await sql(readFileSync(file, 'utf8'));
  assert.deepEqual(await stored(), before, 'the note and its revision stay as they were');
  const triggers = await sql(`select count(*)::int as n from pg_trigger
    where tgrelid = 'public.teacher_notes'::regclass and not tgisinternal`);
  assert.deepEqual(triggers, [{ n: 1 }]);
  await sql("update public.teacher_notes set note_text = 'changed'");
  assert.ok((await stored()).revision > before.revision);
});

test('one revision function serves the note and the card state, also on a project set up before it', async () => {
  const file = (name) => readFileSync(path.join(process.env.SLATEWISE_SOURCE_DIR, 'backend/sql', name), 'utf8');
  // A project from before: each table with a trigger function of its own.
  await sql(`create or replace function public.advance_note_revision() returns trigger language plpgsql as $$
    begin new.revision := nextval('public.teacher_notes_revision_seq'); return new; end; $$`);
  await sql(`drop trigger if exists teacher_notes_advance_revision on public.teacher_notes;
    create trigger teacher_notes_advance_revision before insert or update on public.teacher_notes
    for each row execute function public.advance_note_revision()`);
  await sql('truncate public.teacher_notes');
  await sql("insert into public.teacher_notes (id, note_text) values (1, 'kept')");
  const { id: owner } = await createTeacher('revision-cards');
  await sql(`insert into public.card_state (owner_id, key, value) values ($1, 'expectations', '{}')`, [owner]);
  const card = async () => (await sql('select revision, updated_at from public.card_state where owner_id = $1', [owner]))[0];
  const before = { note: await stored(), card: await card() };

  for (let run = 0; run < 2; run++) {
    for (const name of ['25-revision.sql', '30-note-revision.sql', '40-classroom-tools.sql']) await sql(file(name));
  }
  assert.deepEqual({ note: await stored(), card: await card() }, before, 'rows and revisions stay as they were');
  const functions = await sql(`select distinct p.proname from pg_trigger t join pg_proc p on p.oid = t.tgfoid
    where t.tgrelid in ('public.teacher_notes'::regclass, 'public.card_state'::regclass) and not t.tgisinternal
      and p.proname like '%revision%'`);
  assert.deepEqual(functions, [{ proname: 'advance_revision' }]);
  const old = await sql(`select proname from pg_proc where proname in ('advance_note_revision', 'advance_card_state_revision')`);
  assert.deepEqual(old, []);

  // Each table goes on counting on its own sequence; the card's time of writing moves too.
  await sql("update public.teacher_notes set note_text = 'changed'");
  await sql("update public.card_state set value = '{\"light\":\"go\"}' where owner_id = $1", [owner]);
  assert.ok((await stored()).revision > before.note.revision);
  const after = await card();
  assert.ok(after.revision > before.card.revision);
  assert.ok(after.updated_at > before.card.updated_at);
  await sql('delete from public.card_state where owner_id = $1', [owner]);
});
