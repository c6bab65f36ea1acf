// One database connection serves request after request and keeps each kind of statement ready
// for the next: whatever failed, ended or restarted in between, the next request gets a true answer.
// The service runs on one thread here, so every request shares the one connection.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { KEY } from '../support/backend.mjs';
import { clusterDir, startDatabaseAsync, startService, stopDatabaseAsync } from './lib.mjs';

let service;
let teacher;

before(async () => {
  service = await startService(['--threads', '1']);
  teacher = await signUp('reuse');
});
after(async () => { await service?.stop(); });

async function signUp(name) {
  const client = service.client();
  const { data, error } = await client.auth.signUp({ email: `${name}@school.test`, password: 'a-good-password' });
  assert.equal(error, null, error?.message);
  return { client, id: data.user.id, token: data.session.access_token };
}

/** GET on the table API with a token (or none): {status, json}. */
async function read(urlPath, token) {
  const headers = { apikey: KEY, ...(token ? { Authorization: `Bearer ${token}` } : {}) };
  const response = await fetch(`${service.url}/rest/v1/${urlPath}`, { headers });
  return { status: response.status, json: await response.json() };
}

test('a kind of request first sent with an ended session still runs for the next caller', async () => {
  const ended = await signUp('ended');
  assert.equal((await ended.client.auth.signOut()).error, null);
  const shape = 'profiles?select=id,email&email=eq.nobody@school.test&order=email.desc';
  const refused = await read(shape, ended.token);
  assert.equal(refused.status, 401, JSON.stringify(refused.json));
  const answered = await read(shape, teacher.token);
  assert.deepEqual(answered, { status: 200, json: [] });
});

test('a request the database cannot plan gets its own error each time, and the next request runs', async () => {
  // An e-mail address is neither true nor false: the database refuses the statement before running it.
  for (let attempt = 1; attempt <= 2; attempt++) {
    const refused = await read('profiles?select=id&email=is.true', teacher.token);
    assert.equal(refused.json.code, '42804', `attempt ${attempt}: ${JSON.stringify(refused.json)}`);
    assert.equal(refused.status, 400);
  }
  const answered = await read(`profiles?select=id&id=eq.${teacher.id}`, teacher.token);
  assert.deepEqual(answered, { status: 200, json: [{ id: teacher.id }] });
});

test('the same kind of read is checked again for each caller', async () => {
  const shape = 'teacher_notes?select=*&order=id.asc';
  const cases = [
    { who: 'teacher', token: () => teacher.token, status: 200 },
    { who: 'anonymous', token: () => null, status: 401 },
    { who: 'teacher again', token: () => teacher.token, status: 200 },
  ];
  for (const c of cases) {
    const answer = await read(shape, c.token());
    assert.equal(answer.status, c.status, `${c.who}: ${JSON.stringify(answer.json)}`);
    assert.equal(Array.isArray(answer.json), c.status === 200, `${c.who} got rows: ${JSON.stringify(answer.json)}`);
  }
  // Row rules follow the caller too: each teacher sees only their own profile.
  const other = await signUp('other');
  for (const who of [teacher, other, teacher]) {
    const answer = await read('profiles?select=id', who.token);
    assert.deepEqual(answer, { status: 200, json: [{ id: who.id }] });
  }
});

test('after the database restarts, kinds of request run before still run', async () => {
  const shape = `profiles?select=id,email&id=eq.${teacher.id}`;
  assert.equal((await read(shape, teacher.token)).status, 200);
  const dir = clusterDir(service.dataDir);
  await stopDatabaseAsync(dir);
  await startDatabaseAsync(dir);
  const answered = await read(shape, teacher.token);
  assert.equal(answered.status, 200, JSON.stringify(answered.json));
  assert.equal(answered.json[0].id, teacher.id);
});
