// A school deletes a teacher's account (the auth user, as the hosted dashboard does): the teacher's
// own rows go with it, the lesson votes stay counted in the report with no voter recorded, and the
// shared rows are left alone. Through supabase-js and SQL, against PostgreSQL.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createTeacher, request, resetData, signInAdmin, sql } from '../support/backend.mjs';

let admin;

before(async () => {
  await resetData();
  admin = await signInAdmin();
});

const reportOf = async (client) => {
  const { data, error } = await client.from('class_moods').select('class_id, good_votes, ok_votes, bad_votes');
  assert.equal(error, null);
  return data.filter((row) => row.class_id === '8d').reduce((sum, row) => sum + row.good_votes + row.ok_votes + row.bad_votes, 0);
};

test("deleting an account removes the teacher's own rows and keeps the votes, without the voter", async () => {
  const leaving = await createTeacher('leaving');
  const staying = await createTeacher('staying');
  for (const [who, vote] of [[leaving, { good_votes: 1 }], [leaving, { bad_votes: 1 }], [staying, { ok_votes: 1 }]]) {
    const { error } = await who.client.from('class_moods').insert({ class_id: '8d', good_votes: 0, ok_votes: 0, bad_votes: 0, ...vote });
    assert.equal(error, null);
  }
  for (const who of [leaving, staying]) {
    const { error } = await who.client.from('card_state').insert({ key: 'absent:8d', value: { names: ['Zara Quill'] } });
    assert.equal(error, null);
  }
  const { error: noteError } = await leaving.client.from('teacher_notes').upsert({ id: 1, note_text: 'Room 3' });
  assert.equal(noteError, null);
  const { data: { session } } = await leaving.client.auth.getSession();
  assert.equal(await reportOf(admin), 3);

  await sql('delete from auth.users where id = $1', [leaving.id]);

  const owned = await sql(`select
      (select count(*)::int from public.profiles where id = $1) as profiles,
      (select count(*)::int from public.card_state where owner_id = $1) as card_state,
      (select count(*)::int from public.class_moods where voter_id = $1) as votes_naming_them,
      (select count(*)::int from auth.sessions where user_id = $1) as sessions`, [leaving.id]);
  assert.deepEqual(owned, [{ profiles: 0, card_state: 0, votes_naming_them: 0, sessions: 0 }]);
  assert.deepEqual(await sql(`select voter_id is null as anonymous, good_votes, ok_votes, bad_votes from public.class_moods
    where class_id = '8d' order by id`), [
    { anonymous: true, good_votes: 1, ok_votes: 0, bad_votes: 0 },
    { anonymous: true, good_votes: 0, ok_votes: 0, bad_votes: 1 },
    { anonymous: false, good_votes: 0, ok_votes: 1, bad_votes: 0 },
  ]);
  // The report still counts every vote; the other teacher's rows and the shared note are untouched.
  assert.equal(await reportOf(admin), 3);
  assert.deepEqual(await sql('select count(*)::int as n from public.card_state where owner_id = $1', [staying.id]), [{ n: 1 }]);
  assert.deepEqual(await sql('select note_text from public.teacher_notes where id = 1'), [{ note_text: 'Room 3' }]);
  const { data: listed } = await admin.from('profiles').select('email');
  assert.ok(!listed.some((p) => p.email === leaving.email), 'gone from the control deck');
  assert.ok(listed.some((p) => p.email === staying.email));
  // The deleted account's token is worth nothing any more.
  const answer = await request('/rest/v1/card_state?select=key', { token: session.access_token });
  assert.notEqual(answer.status, 200);
});

test('every reference to an account either goes with it or forgets it, so a deletion is never blocked', async () => {
  const references = await sql(`select conrelid::regclass::text as "table", confdeltype as action
    from pg_constraint where contype = 'f' and confrelid = 'auth.users'::regclass order by 1`);
  assert.ok(references.length >= 3, JSON.stringify(references));
  // c: on delete cascade, n: on delete set null.
  assert.deepEqual(references.filter((r) => !['c', 'n'].includes(r.action)), []);
});
