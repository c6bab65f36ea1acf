// The service's log: one line per request with its id, method, path, status and time, and
// nothing a request carried: no key, token, password, e-mail address, query or body.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { KEY } from '../support/backend.mjs';
import { startService } from './lib.mjs';

let service;

before(async () => {
  service = await startService();
});

after(async () => {
  await service?.stop();
});

test('each request is logged as one line, and nothing a request carried is', async () => {
  const client = service.client();
  const email = 'logged-teacher@school.test';
  const password = 'a-secret-password-never-logged';
  const pupil = 'Zebedee Quartermaine';
  const signUp = await client.auth.signUp({ email, password, options: { data: { first_name: 'Loretta' } } });
  assert.equal(signUp.error, null);
  const { data: { session } } = await client.auth.getSession();
  const refreshed = await client.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.equal((await client.from('teacher_notes').upsert({ id: 1, note_text: `${pupil} needs a seat at the front` })).error, null);
  const read = await client.from('teacher_notes').select('note_text').eq('note_text', `${pupil} needs a seat at the front`);
  assert.equal(read.error, null);
  // A path that tries to write a line of its own, and a key in the query.
  const forged = await fetch(`${service.url}/rest/v1/x%0Arequest%20forged%20GET%20/%20200?apikey=${KEY}`);
  assert.equal(forged.headers.get('x-request-id')?.length, 16);
  assert.equal((await client.auth.signOut()).error, null);

  // Lines are written as each answer goes: wait for the last one.
  const deadline = Date.now() + 5000;
  while (!/ POST \/auth\/v1\/logout 204 /.test(service.log()) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  const lines = service.log().split('\n').filter((line) => line.startsWith('request '));
  const shape = /^request [0-9a-f]{16} [A-Z]+ \S+ \d{3} \d+\.\dms$/;
  assert.deepEqual(lines.filter((line) => !shape.test(line)), [], 'every line has the one shape');
  const seen = lines.map((line) => line.split(' ').slice(2, 5).join(' '));
  for (const expected of ['POST /auth/v1/signup 200', 'POST /auth/v1/token 200', 'POST /rest/v1/teacher_notes 201',
    'GET /rest/v1/teacher_notes 200', 'POST /auth/v1/logout 204']) {
    assert.ok(seen.includes(expected), `no line for ${expected}:\n${lines.join('\n')}`);
  }
  assert.equal(lines.filter((line) => line.includes('forged')).length, 1, 'the forged path stayed on its own line');
  assert.equal(new Set(lines.map((line) => line.split(' ')[1])).size, lines.length, 'each request has its own id');

  const log = service.log();
  const secrets = {
    email, password, pupil, 'first name': 'Loretta', key: KEY, 'a query': 'select=', 'the forged key': 'apikey',
    'the access token': session.access_token, 'the refresh token': session.refresh_token,
    'the refreshed token': refreshed.data.session.access_token.split('.')[2],
  };
  for (const [what, text] of Object.entries(secrets)) assert.ok(!log.includes(text), `the log holds ${what}`);
});
