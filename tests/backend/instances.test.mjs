// Two service instances on one school's database, behind the shipped nginx site: the sign-in and
// sign-up throttles count once for both, a session made on one is used and ended on the other,
// and a refresh token used on one and reused on the other ends the session.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import http from 'node:http';
import { createClient } from '@supabase/supabase-js';

import { KEY, PG_SOCKET_DIR, sql } from '../support/backend.mjs';
import { query } from '../support/pg-client.mjs';
import { startService } from './lib.mjs';
import { startProxy } from './nginx.mjs';

const PROXY_ADDRESS = '127.0.0.5';
// A trusted hop in front of both, standing in for the school's network: every address of this
// machine counts as one client, so each client is one it names.
const OUTER_PROXY_ADDRESS = '127.0.0.6';
const LIMIT = 3;
const GRACE_SECONDS = 1;
const tag = randomBytes(4).toString('hex');
const database = `sw_instances_${tag}`;
const roles = { owner: `sw_owner_${tag}`, login: `sw_login_${tag}` };
const urlFor = (user) => `postgresql:///${database}?host=${encodeURIComponent(PG_SOCKET_DIR)}&user=${user}`;
const inSchool = (text, params = []) => query({ socketDir: PG_SOCKET_DIR, database }, text, params);
const options = { auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false } };
const PASSWORD = 'a-long-enough-password';

const instances = [];
let proxy;

before(async () => {
  await sql(`create role ${roles.owner} login createrole`);
  await sql(`create database ${database} owner ${roles.owner}`);
  const migrated = spawnSync(process.env.SLATEWISE_TEST_BACKEND, ['migrate', '--database-url', urlFor(roles.owner)],
    { encoding: 'utf8', timeout: 60000 });
  assert.equal(migrated.status, 0, migrated.stderr);
  await sql(`create role ${roles.login} login in role slatewise_api`);
  const args = ['--database-url', urlFor(roles.login), '--trusted-proxy', PROXY_ADDRESS, '--trusted-proxy', OUTER_PROXY_ADDRESS,
    '--password-attempts', String(LIMIT), '--client-password-attempts', String(LIMIT), '--signups-per-hour', String(LIMIT),
    '--refresh-reuse-grace-seconds', String(GRACE_SECONDS)];
  instances.push(await startService(args));
  instances.push(await startService(args, {}, { secretOf: instances[0] }));
  proxy = await startProxy(instances.map((instance) => instance.port), { proxyAddress: PROXY_ADDRESS });
});

after(async () => {
  await proxy?.stop();
  for (const instance of instances) await instance.stop();
  await sql(`drop database if exists ${database} with (force)`);
  for (const role of [roles.login, roles.owner]) await sql(`drop role if exists ${role}`);
});

const headersFor = (client) => ({ apikey: KEY, 'content-type': 'application/json', 'x-forwarded-for': client });

// A call of the auth API straight to one instance, for a client the outer hop names.
function direct(instance, route, body, client) {
  return new Promise((resolve, reject) => {
    const sent = http.request(`${instance.url}/auth/v1/${route}`, {
      method: 'POST', localAddress: OUTER_PROXY_ADDRESS, agent: false, headers: headersFor(client),
    }, (answer) => {
      let text = '';
      answer.on('data', (chunk) => { text += chunk; });
      answer.on('end', () => resolve({ status: answer.statusCode, text }));
    });
    sent.on('error', reject);
    sent.end(JSON.stringify(body));
  });
}

// The same through nginx, which takes turns between the instances.
async function proxied(route, body, client) {
  const answer = await proxy.request('POST', `/auth/v1/${route}`, {
    localAddress: OUTER_PROXY_ADDRESS, headers: headersFor(client), body: JSON.stringify(body),
  });
  return { status: answer.status, text: answer.text };
}

const signUpBody = (name) => ({ email: `${name}-${randomBytes(4).toString('hex')}@school.test`, password: PASSWORD });
const wrongSignIn = (email) => ({ email, password: 'a-wrong-password' });

test('the throttles count once for both instances', async (t) => {
  const account = signUpBody('counted');
  assert.equal((await proxied('signup', account, '198.51.100.40')).status, 200);
  const cases = [
    {
      name: 'sign-ups from one client',
      client: () => '198.51.100.11',
      attempt: () => ['signup', signUpBody('flood')],
      allowed: 200,
    },
    {
      name: 'failed sign-ins from one client, each to another address',
      client: () => '198.51.100.21',
      attempt: () => ['token?grant_type=password', wrongSignIn(signUpBody('nobody').email)],
      allowed: 400,
    },
    {
      // Each attempt from another client, so only the account's own count can refuse.
      name: 'failed sign-ins to one account',
      client: (i) => `198.51.100.${31 + i}`,
      attempt: () => ['token?grant_type=password', wrongSignIn(account.email)],
      allowed: 400,
      // Even the right password waits.
      after: () => ['token?grant_type=password', account],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      for (let i = 0; i < LIMIT; i++) {
        const answer = await proxied(...c.attempt(), c.client(i));
        assert.equal(answer.status, c.allowed, `attempt ${i + 1}: ${answer.text}`);
      }
      for (const [n, instance] of instances.entries()) {
        const answer = await direct(instance, ...(c.after ?? c.attempt)(), c.client(LIMIT + n));
        assert.equal(answer.status, 429, `instance ${n + 1} let attempt ${LIMIT + 1} through: ${answer.text}`);
      }
    });
  }
  // The table holds digests of the keys, never an address.
  const rows = await inSchool("select count(*)::int as n from auth.throttles where position(convert_to('school.test', 'UTF8') in key_hash) > 0 or length(key_hash) <> 32");
  assert.equal(rows[0].n, 0);
});

test('an address too long for any account is refused without being counted', async () => {
  const [{ n: before }] = await inSchool('select count(*)::int as n from auth.throttles');
  const answer = await proxied('token?grant_type=password', wrongSignIn(`${'a'.repeat(250)}@school.test`), '198.51.100.50');
  assert.equal(answer.status, 400, answer.text);
  const [{ n: afterwards }] = await inSchool('select count(*)::int as n from auth.throttles');
  assert.equal(afterwards, before + 1, 'only the client was counted');
});

test('a window that has ended counts for nothing and is cleared by the next count', async () => {
  const client = '198.51.100.60';
  for (let i = 0; i < LIMIT; i++) assert.equal((await direct(instances[0], 'token?grant_type=password', wrongSignIn(`gone-${i}@school.test`), client)).status, 400);
  assert.equal((await direct(instances[1], 'token?grant_type=password', wrongSignIn('gone@school.test'), client)).status, 429);
  // Every window ends: moved into the past.
  await inSchool("update auth.throttles set ends_at = now() - interval '1 second'");
  assert.equal((await direct(instances[1], 'token?grant_type=password', wrongSignIn('gone-again@school.test'), client)).status, 400);
  const rows = await inSchool('select attempts, ends_at > now() as running from auth.throttles');
  assert.ok(rows.length > 0 && rows.every((row) => row.running), JSON.stringify(rows));
  assert.ok(rows.every((row) => row.attempts === 1), 'the new windows count from one');
});

test('a session made on one instance is used, refreshed and ended on the other', async () => {
  const [one, two] = instances.map((instance) => createClient(instance.url, KEY, options));
  const account = signUpBody('roaming');
  assert.equal((await direct(instances[1], 'signup', account, '198.51.100.70')).status, 200);
  assert.equal((await one.auth.signInWithPassword(account)).error, null);
  const { data: { session } } = await one.auth.getSession();

  await two.auth.setSession(session);
  assert.equal((await two.auth.getUser()).data.user?.email, account.email, 'the other instance knows the session');
  const refreshed = await two.auth.refreshSession();
  assert.equal(refreshed.error, null);
  assert.equal((await two.from('teacher_notes').upsert({ id: 1, note_text: 'from the other instance' })).error, null);

  // The first token, used on the other instance once the grace window has passed: a stolen copy.
  await inSchool(`update auth.refresh_tokens set revoked_at = revoked_at - interval '${GRACE_SECONDS + 1} seconds' where revoked`);
  const reuse = await one.auth.refreshSession({ refresh_token: session.refresh_token });
  assert.ok(reuse.error, 'the reused token is refused');
  const write = await two.from('teacher_notes').upsert({ id: 1, note_text: 'after the theft' });
  assert.equal(write.status, 401, 'the session ended on both instances');
  assert.ok((await two.auth.refreshSession()).error, 'its newest token is dead too');

  // Signed in again on the other instance, signed out on this one: the session ends for both.
  assert.equal((await two.auth.signInWithPassword(account)).error, null);
  await one.auth.setSession((await two.auth.getSession()).data.session);
  assert.equal((await one.auth.signOut()).error, null);
  assert.equal((await two.from('teacher_notes').upsert({ id: 1, note_text: 'signed out' })).status, 401);
});
