// What an account's sessions and sign-ins withstand: a stolen refresh token ends the session for
// its holder too, sessions end, guessing and mass sign-up are throttled (at the real defaults, on
// a service of its own), and sign-up metadata stays small and storable.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from '@supabase/supabase-js';
import { BACKEND_URL, KEY, createTeacher, request, resetData, sql } from '../support/backend.mjs';
import { decodeJwt, startService } from './lib.mjs';

const options = { auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false } };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

before(async () => {
  await resetData();
});

after(async () => {
  await resetData();
});

test('a refresh token used again after the grace window ends the session for everyone holding it', async () => {
  const owner = await createTeacher('owner');
  const stored = (await owner.client.auth.getSession()).data.session;
  // A pupil copies the stored session and refreshes first.
  const thief = createClient(BACKEND_URL, KEY, options);
  await thief.auth.setSession({ access_token: stored.access_token, refresh_token: stored.refresh_token });
  const stolen = await thief.auth.refreshSession();
  assert.equal(stolen.error, null);

  // Within the grace window a second use counts as a concurrent refresh: refused, nothing ends.
  const early = await owner.client.auth.refreshSession();
  assert.ok(early.error, 'the used token is refused');
  assert.equal((await thief.from('teacher_notes').upsert({ id: 1, note_text: 'still mine' })).error, null);

  // The grace window has passed: the first use is dated back past it.
  await sql(`update auth.refresh_tokens set revoked_at = revoked_at - interval '11 seconds'
    where session_id in (select id from auth.sessions where user_id = $1) and revoked`, [owner.id]);
  const late = createClient(BACKEND_URL, KEY, options);
  await late.auth.setSession({ access_token: stored.access_token, refresh_token: stored.refresh_token });
  const reused = await late.auth.refreshSession();
  assert.ok(reused.error, 'the reused token is refused');

  // The copy is dead: it can neither write nor refresh.
  const write = await thief.from('teacher_notes').upsert({ id: 1, note_text: 'the thief writes' });
  assert.ok(write.error, 'the thief can no longer write');
  assert.equal(write.status, 401);
  const again = await thief.auth.refreshSession();
  assert.ok(again.error, 'the thief can no longer refresh');
  const sessions = await sql('select count(*)::int as n from auth.sessions where user_id = $1', [owner.id]);
  assert.equal(sessions[0].n, 0);
  const notes = await sql('select note_text from public.teacher_notes where id = 1');
  assert.equal(notes[0].note_text, 'still mine');
});

test('a session ends at its lifetime: its refresh token no longer works', async () => {
  const teacher = await createTeacher('lifetime');
  const session = (await teacher.client.auth.getSession()).data.session;
  await sql(`update auth.sessions set created_at = now() - interval '8 days' where user_id = $1`, [teacher.id]);
  const answer = await request('/auth/v1/token?grant_type=refresh_token', {
    method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ refresh_token: session.refresh_token }),
  });
  assert.equal(answer.status, 400, answer.text);
  assert.equal(answer.json.error_code, 'session_expired');
  const sessions = await sql('select count(*)::int as n from auth.sessions where user_id = $1', [teacher.id]);
  assert.equal(sessions[0].n, 0, 'the ended session is gone');
});

test('sign-up metadata with NUL or over the size limit is refused in the auth error shape', async (t) => {
  const cases = [
    { name: 'NUL in a value', data: { first_name: 'A\u0000B' } },
    { name: 'NUL in a key', data: { ['na\u0000me']: 'x' } },
    { name: 'NUL deep inside', data: { list: [{ deeper: ['\u0000'] }] } },
    { name: 'over 4096 bytes', data: { first_name: 'x'.repeat(5000) } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const email = `meta-${Math.random().toString(36).slice(2)}@school.test`;
      const answer = await request('/auth/v1/signup', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email, password: 'meta-password-1', data: c.data }),
      });
      assert.equal(answer.status, 400, answer.text);
      assert.equal(answer.json.error_code, 'validation_failed');
      assert.doesNotMatch(answer.text, /database|jsonb|unsupported Unicode/i);
      assert.equal(answer.json.access_token, undefined);
      const users = await sql('select count(*)::int as n from auth.users where email = $1', [email]);
      assert.equal(users[0].n, 0, 'no account was made');
    });
  }
  await t.test('metadata at the limit signs up, and its token carries it once', async () => {
    const email = `meta-ok-${Math.random().toString(36).slice(2)}@school.test`;
    const data = { first_name: 'y'.repeat(4000) };
    const answer = await request('/auth/v1/signup', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, password: 'meta-password-1', data }),
    });
    assert.equal(answer.status, 200, answer.text);
    assert.ok(answer.json.access_token.length < 8000, `token of ${answer.json.access_token.length} bytes`);
    assert.equal(decodeJwt(answer.json.access_token).payload.user_metadata.first_name, data.first_name);
  });
});

test('guessing and mass sign-up are throttled per account and per client (defaults)', async (t) => {
  const service = await startService();
  after(() => service.stop());
  const post = (path, body) => fetch(`${service.url}/auth/v1/${path}`, {
    method: 'POST', headers: { apikey: KEY, 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  }).then(async (response) => ({ status: response.status, retryAfter: response.headers.get('retry-after'),
    json: await response.json() }));
  const signIn = (email, password) => post('token?grant_type=password', { email, password });
  const accounts = [];
  let signups = 0;

  await t.test('sign-ups: 10 an hour from one client, then 429 with Retry-After', async () => {
    for (let i = 0; i < 10; i++) {
      const email = `flood-${i}-${Date.now()}@school.test`;
      const answer = await post('signup', { email, password: 'flood-password-1' });
      assert.equal(answer.status, 200, JSON.stringify(answer.json));
      accounts.push(email);
      signups++;
    }
    const refused = await post('signup', { email: `flood-x-${Date.now()}@school.test`, password: 'flood-password-1' });
    assert.equal(refused.status, 429);
    assert.equal(refused.json.error_code, 'over_request_rate_limit');
    assert.ok(Number(refused.retryAfter) > 0 && Number(refused.retryAfter) <= 3600, refused.retryAfter);
  });

  await t.test('10 wrong passwords for one account: even the right one waits', async () => {
    assert.equal(signups, 10);
    for (let i = 0; i < 10; i++) assert.equal((await signIn(accounts[0], `wrong-${i}-password`)).status, 400);
    const right = await signIn(accounts[0], 'flood-password-1');
    assert.equal(right.status, 429, JSON.stringify(right.json));
    assert.ok(Number(right.retryAfter) > 0 && Number(right.retryAfter) <= 300, right.retryAfter);
    assert.equal(right.json.access_token, undefined);
    assert.equal((await signIn(accounts[1], 'flood-password-1')).status, 200, 'another account still signs in');
  });

  await t.test('50 wrong passwords from one client, over many accounts: every sign-in from it waits', async () => {
    // 10 failures are counted already.
    for (let i = 0; i < 40; i++) {
      const answer = await signIn(`nobody-${i}@school.test`, 'guess-password');
      assert.equal(answer.status, 400, `attempt ${i}`);
    }
    const right = await signIn(accounts[2], 'flood-password-1');
    assert.equal(right.status, 429, JSON.stringify(right.json));
    assert.ok(Number(right.retryAfter) > 0, right.retryAfter);
  });
});
