// The account flows the pages use, through supabase-js, plus the tokens an attacker could bring.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { ADMIN_EMAIL, ADMIN_PASSWORD, DATA_DIR, KEY, createTeacher, newClient, request, resetData, signInAdmin, sql } from '../support/backend.mjs';
import { claimsFor, decodeJwt, jwtSecret, makeJwt, seedAll, snapshot, startService } from './lib.mjs';
import { MODULE_CARDS } from '../../dist/js/cards/list.js';

const uniqueEmail = (prefix) => `${prefix}-${randomBytes(5).toString('hex')}@school.test`;
const usersNow = () => sql('select id, email from auth.users order by id');

let admin;
before(async () => {
  await resetData();
  await seedAll();
  admin = await signInAdmin();
});

test('sign-up gives a session at once, keeps the names and makes a profile with every module off', async () => {
  const email = uniqueEmail('signup');
  const password = 'correct horse 1';
  const client = newClient();
  const { data, error } = await client.auth.signUp({ email, password, options: { data: { first_name: 'Ada', last_name: '' } } });
  assert.equal(error, null, error?.message);
  const { session, user } = data;
  assert.ok(session?.access_token && session.refresh_token && session.expires_in, 'no usable session');
  assert.equal(user.email, email);
  assert.deepEqual(user.user_metadata, { first_name: 'Ada', last_name: '' });
  assert.equal(user.aud, 'authenticated');

  const { header, payload } = decodeJwt(session.access_token);
  assert.equal(header.alg, 'HS256');
  assert.equal(payload.sub, user.id);
  assert.equal(payload.email, email);
  assert.equal(payload.role, 'authenticated');
  assert.equal(payload.aud, 'authenticated');
  assert.ok(payload.session_id, 'no session_id claim');
  assert.ok(Math.abs(payload.exp - (Date.now() / 1000 + session.expires_in)) < 60, `exp ${payload.exp} vs expires_in ${session.expires_in}`);

  const profiles = await sql('select * from public.profiles where id = $1', [user.id]);
  // Every module on the card list, the newest included, starts off.
  assert.deepEqual(profiles, [{ id: user.id, email, ...Object.fromEntries(MODULE_CARDS.map((card) => [card.flag, false])) }]);

  const [stored] = await sql('select encrypted_password from auth.users where id = $1', [user.id]);
  assert.match(stored.encrypted_password, /^\$2[aby]\$\d\d\$/, 'the password is not kept as a bcrypt hash');
  assert.ok(!stored.encrypted_password.includes(password));

  // The session works for the calls the dashboard makes next.
  const me = await client.auth.getUser();
  assert.equal(me.error, null);
  assert.equal(me.data.user.id, user.id);
  assert.equal(me.data.user.user_metadata.first_name, 'Ada');
  const own = await client.from('profiles').select('*').eq('id', user.id).single();
  assert.equal(own.error, null);
  assert.equal(own.data.email, email);
});

const existing = { email: uniqueEmail('taken'), password: 'first-password' };
const REFUSED_SIGNUPS = [
  { name: 'an e-mail already registered', email: () => existing.email, password: 'another-password' },
  { name: 'an e-mail already registered, in other letter case', email: () => existing.email.toUpperCase(), password: 'another-password' },
  { name: 'a 5-character password', email: () => uniqueEmail('short'), password: 'abcde' },
  { name: 'an empty password', email: () => uniqueEmail('empty'), password: '' },
  { name: 'an e-mail without @', email: () => 'not-an-email', password: 'long-enough' },
  { name: 'an e-mail without a domain', email: () => 'someone@', password: 'long-enough' },
  { name: 'an e-mail without a local part', email: () => '@school.test', password: 'long-enough' },
  { name: 'an e-mail with a space', email: () => 'some one@school.test', password: 'long-enough' },
  { name: 'an empty e-mail', email: () => '', password: 'long-enough' },
];

test('sign-up refusals: a clear message, no session, no account', async (t) => {
  const first = await newClient().auth.signUp({ email: existing.email, password: existing.password, options: { data: { first_name: 'T', last_name: '' } } });
  assert.equal(first.error, null, first.error?.message);

  for (const { name, email, password } of REFUSED_SIGNUPS) {
    await t.test(name, async () => {
      const users = await usersNow();
      const { data, error } = await newClient().auth.signUp({ email: email(), password, options: { data: { first_name: 'X', last_name: 'Y' } } });
      assert.ok(error, 'accepted');
      assert.equal(typeof error.message, 'string');
      assert.ok(error.message.length > 3 && !error.message.startsWith('{'), `unclear message: ${error.message}`);
      assert.ok(error.status >= 400 && error.status < 500, `status ${error.status}`);
      assert.equal(data.session, null);
      assert.deepEqual(await usersNow(), users);
    });
  }
  // The first account still signs in with its own password, not the second one's.
  const again = await newClient().auth.signInWithPassword({ email: existing.email, password: 'another-password' });
  assert.ok(again.error);
  const ok = await newClient().auth.signInWithPassword(existing);
  assert.equal(ok.error, null);
});

test('password sign-in: right, wrong and unknown', async () => {
  const teacher = await createTeacher('signin');
  const good = await newClient().auth.signInWithPassword({ email: teacher.email, password: teacher.password });
  assert.equal(good.error, null, good.error?.message);
  assert.equal(good.data.user.id, teacher.id);
  assert.ok(good.data.session.access_token);

  const upper = await newClient().auth.signInWithPassword({ email: teacher.email.toUpperCase(), password: teacher.password });
  assert.equal(upper.error, null, `e-mail letter case matters: ${upper.error?.message}`);

  const wrong = await newClient().auth.signInWithPassword({ email: teacher.email, password: `${teacher.password}x` });
  assert.ok(wrong.error, 'a wrong password signed in');
  assert.equal(wrong.data.session, null);
  assert.ok(wrong.error.status >= 400 && wrong.error.status < 500, `status ${wrong.error.status}`);
  assert.ok(wrong.error.message.length > 3, wrong.error.message);

  // An unknown address gets the same answer, so sign-in does not tell which addresses exist.
  const unknown = await newClient().auth.signInWithPassword({ email: uniqueEmail('nobody'), password: teacher.password });
  assert.ok(unknown.error);
  assert.equal(unknown.error.message, wrong.error.message);
  assert.equal(unknown.error.status, wrong.error.status);
});

test('getUser without a session is refused', async () => {
  const { data, error } = await newClient().auth.getUser();
  assert.equal(data.user, null);
  assert.ok(error);
  const raw = await request('/auth/v1/user', { token: process.env.SLATEWISE_TEST_KEY || 'sb_publishable_slatewiselocaldevelopmentkey001' });
  assert.ok([401, 403].includes(raw.status), `status ${raw.status}`);
  assert.ok(raw.json && (raw.json.msg || raw.json.message), raw.text);
});

const refreshWith = (token) => request('/auth/v1/token?grant_type=refresh_token', {
  method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ refresh_token: token }),
});

test('refresh tokens rotate: each is good once', async () => {
  const teacher = await createTeacher('rotate');
  const { data: { session: first } } = await teacher.client.auth.getSession();
  const refreshed = await teacher.client.auth.refreshSession();
  assert.equal(refreshed.error, null, refreshed.error?.message);
  const second = refreshed.data.session;
  assert.notEqual(second.refresh_token, first.refresh_token);
  assert.equal(second.user.id, teacher.id);
  assert.equal(decodeJwt(second.access_token).payload.sub, teacher.id);

  // The new access token works; the used refresh token does not.
  const read = await teacher.client.from('rosters').select('*');
  assert.equal(read.error, null);
  const reused = await refreshWith(first.refresh_token);
  assert.ok(reused.status >= 400 && reused.status < 500, `a used refresh token was answered ${reused.status}`);
  assert.ok(reused.json && (reused.json.msg || reused.json.message || reused.json.error_description), reused.text);

  // Through the library, a client holding the old token ends up signed out.
  const stale = newClient();
  const { error } = await stale.auth.refreshSession({ refresh_token: first.refresh_token });
  assert.ok(error, 'the library got a session from a used refresh token');

  const third = await refreshWith(second.refresh_token);
  assert.equal(third.status, 200, third.text);
  assert.ok(third.json.access_token && third.json.refresh_token && third.json.expires_in);
  const fourth = await refreshWith(second.refresh_token);
  assert.ok(fourth.status >= 400 && fourth.status < 500, `status ${fourth.status}`);
  for (const junk of ['', 'not-a-token', 'x'.repeat(5000)]) {
    const answer = await refreshWith(junk);
    assert.ok(answer.status >= 400 && answer.status < 500, `refresh token "${junk.slice(0, 12)}" answered ${answer.status}`);
  }
});

test('a refresh token used by ten requests at once is honoured once', async () => {
  const teacher = await createTeacher('race');
  const { refresh_token: token } = (await teacher.client.auth.getSession()).data.session;
  const answers = await Promise.all(Array.from({ length: 10 }, () => refreshWith(token)));
  const statuses = answers.map((a) => a.status);
  assert.equal(statuses.filter((s) => s === 200).length, 1, `statuses: ${statuses}`);
  assert.ok(statuses.every((s) => s === 200 || (s >= 400 && s < 500)), `statuses: ${statuses}`);
});

test('sign-out revokes the refresh tokens of every session of the account', async () => {
  const teacher = await createTeacher('logout');
  const other = newClient();
  assert.equal((await other.auth.signInWithPassword({ email: teacher.email, password: teacher.password })).error, null);
  const mine = (await teacher.client.auth.getSession()).data.session;
  const theirs = (await other.auth.getSession()).data.session;

  const { error } = await teacher.client.auth.signOut();
  assert.equal(error, null, error?.message);
  assert.equal((await teacher.client.auth.getSession()).data.session, null);
  for (const session of [mine, theirs]) {
    const answer = await refreshWith(session.refresh_token);
    assert.ok(answer.status >= 400 && answer.status < 500, `refresh after sign-out answered ${answer.status}`);
  }
  // Signing in again still works.
  assert.equal((await newClient().auth.signInWithPassword({ email: teacher.email, password: teacher.password })).error, null);
});

test('tokens the service did not issue, or no longer honours, are refused', async (t) => {
  const teacher = await createTeacher('tokens');
  const adminUser = (await admin.auth.getUser()).data.user;
  const teacherSession = (await teacher.client.auth.getSession()).data.session;
  const { key } = jwtSecret();
  const now = Math.floor(Date.now() / 1000);
  const realParts = teacherSession.access_token.split('.');
  const adminClaims = claimsFor(adminUser);
  // The control names a live session of the administrator, as every token the service issues does.
  const adminSessionId = decodeJwt((await admin.auth.getSession()).data.session.access_token).payload.session_id;
  const liveAdminClaims = { ...adminClaims, session_id: adminSessionId };

  // class_moods is readable by the administrator alone, so a token that passed as admin would show rows.
  const TOKENS = [
    { name: 'a well-made administrator token (control)', token: () => makeJwt(liveAdminClaims, { key }), accepted: true },
    { name: 'an expired administrator token', token: () => makeJwt({ ...adminClaims, iat: now - 7200, exp: now - 60 }, { key }) },
    { name: 'signed with another secret', token: () => makeJwt(adminClaims, { key: randomBytes(32).toString('hex') }) },
    { name: 'a teacher token with the administrator as subject', token: () => `${realParts[0]}.${Buffer.from(JSON.stringify({ ...decodeJwt(teacherSession.access_token).payload, sub: adminUser.id })).toString('base64url')}.${realParts[2]}` },
    { name: 'alg none, no signature', token: () => makeJwt(adminClaims, { alg: 'none' }) },
    { name: 'alg none, with a signature', token: () => `${makeJwt(adminClaims, { alg: 'none' })}${realParts[2]}` },
    { name: 'alg HS512 with the right secret', token: () => makeJwt(adminClaims, { key, alg: 'HS512' }) },
    { name: 'role postgres with the right secret', token: () => makeJwt({ ...adminClaims, role: 'postgres' }, { key }), status: [401, 403] },
    { name: 'role of a missing database role', token: () => makeJwt({ ...adminClaims, role: 'service_role' }, { key }), status: [401, 403] },
    { name: 'not a JWT at all', token: () => 'abc.def' },
    { name: 'two dots of nothing', token: () => '..' },
    { name: 'well made, but for a session that never existed', token: () => makeJwt(claimsFor(adminUser), { key }) },
    { name: "well made, with another account's session", token: () => makeJwt({ ...liveAdminClaims, session_id: decodeJwt(teacherSession.access_token).payload.session_id }, { key }) },
    { name: 'well made, without a session', token: () => makeJwt({ ...liveAdminClaims, session_id: undefined }, { key }) },
  ];
  const rows = await sql('select count(*)::int as n from public.class_moods');
  assert.ok(rows[0].n > 0);

  for (const { name, token, accepted, status = [401] } of TOKENS) {
    await t.test(name, async () => {
      const answer = await request('/rest/v1/class_moods?select=*', { token: token() });
      if (accepted) {
        assert.equal(answer.status, 200, answer.text);
        assert.equal(answer.json.length, rows[0].n);
        return;
      }
      assert.ok(status.includes(answer.status), `answered ${answer.status}: ${answer.text.slice(0, 200)}`);
      assert.equal(typeof answer.json?.message, 'string', answer.text);
      const user = await request('/auth/v1/user', { token: token() });
      assert.ok([401, 403].includes(user.status), `GET /auth/v1/user answered ${user.status}`);
    });
  }

  await t.test('a teacher token made with the right secret sees no votes', async () => {
    const teacherClaims = claimsFor({ ...teacher, session_id: decodeJwt(teacherSession.access_token).payload.session_id });
    const answer = await request('/rest/v1/class_moods?select=*', { token: makeJwt(teacherClaims, { key }) });
    assert.equal(answer.status, 200, answer.text);
    assert.deepEqual(answer.json, []);
  });
});

test('the signing secret is private to the service and never logged', async () => {
  const { file, key } = jwtSecret();
  assert.equal(statSync(file).mode & 0o077, 0, `${file} is readable by others`);
  assert.ok(key.length >= 32, 'a short signing secret');
  const log = `${DATA_DIR}.log`;
  assert.ok(existsSync(log), `no service log at ${log}`);
  const text = readFileSync(log, 'utf8');
  assert.ok(!text.includes(key), 'the signing secret is in the log');
  assert.ok(!text.includes(ADMIN_PASSWORD), 'the administrator password is in the log');
});

test('the token of a deleted account no longer reaches the account', async () => {
  const teacher = await createTeacher('deleted');
  const session = (await teacher.client.auth.getSession()).data.session;
  await sql('delete from auth.users where id = $1', [teacher.id]);
  const user = await request('/auth/v1/user', { token: session.access_token });
  assert.ok(user.status >= 400 && user.status < 500, `answered ${user.status}: ${user.text}`);
  const refresh = await refreshWith(session.refresh_token);
  assert.ok(refresh.status >= 400 && refresh.status < 500, `refresh answered ${refresh.status}`);
  const { error } = await teacher.client.auth.getUser();
  assert.ok(error);
});

test("an account that merely claims to be the administrator is not one", async (t) => {
  const adminUser = (await admin.auth.getUser()).data.user;
  assert.equal(adminUser.email, ADMIN_EMAIL);
  const CLAIMS = [
    { name: 'the administrator e-mail in other letter case', email: ADMIN_EMAIL.toUpperCase(), meta: { first_name: 'Eve', last_name: '' } },
    { name: 'administrator-looking metadata', email: uniqueEmail('admin'), meta: { first_name: 'Eve', last_name: '', role: 'admin', is_admin: true, email: ADMIN_EMAIL } },
  ];
  for (const { name, email, meta } of CLAIMS) {
    await t.test(name, async () => {
      const before = await snapshot();
      const client = newClient();
      const signUp = await client.auth.signUp({ email, password: 'stranger-password', options: { data: meta } });
      if (signUp.error) {
        // Refusing the sign-up outright is fine too, as long as nothing changed.
        assert.deepEqual(await snapshot(), before);
        return;
      }
      const me = signUp.data.user;
      const profiles = await client.from('profiles').select('*');
      assert.deepEqual(profiles.data.map((p) => p.id), [me.id]);
      const moods = await client.from('class_moods').select('*');
      assert.deepEqual(moods.data, []);
      const notice = await client.from('announcements').upsert({ id: 1, message: 'pwned' });
      assert.ok(notice.error, 'the stranger broadcast a notice');
      const flag = await client.from('profiles').update({ has_buzzer: true }).eq('id', me.id);
      assert.ok(flag.status < 500);
      const after = await snapshot();
      assert.deepEqual(after.announcements, before.announcements);
      assert.deepEqual(after.administrators, before.administrators);
      assert.deepEqual((await sql('select has_buzzer from public.profiles where id = $1', [me.id])), [{ has_buzzer: false }]);
    });
  }
});

test('signing up first with the administrator address, before the operator, gives no administrator rights', async () => {
  const service = await startService();
  try {
    const client = service.client();
    const { data, error } = await client.auth.signUp({ email: ADMIN_EMAIL, password: 'got-here-first', options: { data: { first_name: 'Eve', last_name: '' } } });
    assert.equal(error, null, error?.message);
    assert.ok(data.session);
    const notice = await client.from('announcements').upsert({ id: 1, message: 'pwned' });
    assert.ok(notice.error, 'the early account broadcast a notice');
    const read = await client.from('announcements').select('*');
    assert.deepEqual(read.data, []);
    const roster = await client.from('rosters').upsert({ class_id: '8a', student_names: 'pwned' });
    assert.ok(roster.error, 'the early account changed a roster');
  } finally {
    await service.stop();
  }
});

test('a password longer than sign-up allows never signs in, not even on its first 72 bytes', async (t) => {
  const email = uniqueEmail('long');
  const password = 'p'.repeat(72);
  assert.equal((await newClient().auth.signUp({ email, password, options: { data: { first_name: 'Long', last_name: '' } } })).error, null);
  const TRIES = [
    { name: 'the password itself (control)', password, ok: true },
    { name: 'the password and one byte more', password: `${password}x` },
    { name: 'the password and a whole sentence more', password: `${password} and then some more words` },
    { name: 'the password and a two-byte character', password: `${password}é` },
  ];
  for (const c of TRIES) {
    await t.test(c.name, async () => {
      const { data, error } = await newClient().auth.signInWithPassword({ email, password: c.password });
      if (c.ok) {
        assert.equal(error, null, error?.message);
        return;
      }
      assert.equal(data.session, null);
      assert.equal(error?.status, 400);
      assert.equal(error.message, 'Invalid login credentials');
    });
  }
});

test('create-admin replaces an account that signed up first with the address, ending its sessions', async () => {
  const service = await startService();
  try {
    const early = service.client();
    const { data, error } = await early.auth.signUp({ email: ADMIN_EMAIL, password: 'got-here-first', options: { data: { first_name: 'Eve', last_name: 'Early' } } });
    assert.equal(error, null, error?.message);
    const oldToken = data.session.access_token;
    service.createAdmin(ADMIN_EMAIL, 'the-real-admin-password');

    const admin2 = service.client();
    const signedIn = await admin2.auth.signInWithPassword({ email: ADMIN_EMAIL, password: 'the-real-admin-password' });
    assert.equal(signedIn.error, null, signedIn.error?.message);
    const adminUser = signedIn.data.user;
    assert.notEqual(adminUser.id, data.user.id, 'the administrator kept the early account');
    assert.equal(adminUser.user_metadata.first_name, 'Administrator');
    assert.ok(!JSON.stringify(adminUser.user_metadata).includes('Eve'), JSON.stringify(adminUser.user_metadata));
    assert.ok((await service.client().auth.signInWithPassword({ email: ADMIN_EMAIL, password: 'got-here-first' })).error);

    // The early account's token carries no rights at all any more, administrator's least of all.
    const headers = { apikey: KEY, Authorization: `Bearer ${oldToken}`, 'Content-Type': 'application/json', Prefer: 'resolution=merge-duplicates' };
    const upsert = await fetch(`${service.url}/rest/v1/announcements`, { method: 'POST', headers, body: JSON.stringify({ id: 1, message: 'pwned' }) });
    assert.equal(upsert.status, 401, await upsert.text());
    const read = await fetch(`${service.url}/rest/v1/class_moods?select=*`, { headers });
    assert.equal(read.status, 401);
    const notice = await admin2.from('announcements').select('*');
    assert.deepEqual(notice.data, []);

    // Run again, it keeps the administrator's account and changes only the password.
    service.createAdmin(ADMIN_EMAIL, 'a-newer-password');
    const again = await service.client().auth.signInWithPassword({ email: ADMIN_EMAIL, password: 'a-newer-password' });
    assert.equal(again.data.user?.id, adminUser.id);
  } finally {
    await service.stop();
  }
});
