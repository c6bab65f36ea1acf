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
