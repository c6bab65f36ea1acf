// Who may sign up: the school's domain list, applied by the database's "before user created"
// hook, managed with `slatewise-backend signup-domains`, and answered through supabase-js as the
// hosted service answers it.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { ADMIN_EMAIL, DATA_DIR, newClient, resetData, sql } from '../support/backend.mjs';

const binary = process.env.SLATEWISE_TEST_BACKEND;
const domains = (...args) => execFileSync(binary, ['signup-domains', '--data-dir', DATA_DIR, ...args],
  { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const tag = () => randomBytes(4).toString('hex');

before(async () => {
  await resetData();
  await sql('delete from private.signup_domains');
});
after(async () => {
  await sql('delete from private.signup_domains');
});

test('signup-domains lists, adds and removes domains', () => {
  assert.equal(domains('list'), '');
  assert.match(domains('add', 'School.Example'), /Added school\.example/);
  assert.match(domains('add', 'school.example'), /Already listed/);
  domains('add', '@pupils.school.example');
  domains('add', 'other.example');
  assert.equal(domains('list'), 'other.example\npupils.school.example\nschool.example\n');
  domains('remove', 'other.example');
  assert.equal(domains('list'), 'pupils.school.example\nschool.example\n');
  for (const bad of [['add', 'not a domain'], ['add', 'x@school.example'], ['remove', 'never.example'], ['add'], ['frobnicate']]) {
    assert.throws(() => domains(...bad), (error) => error.status !== 0 && /signup-domains|domain|listed/.test(error.stderr), bad.join(' '));
  }
});

const REFUSAL = 'Sign-ups are limited to pupils.school.example or school.example addresses.';
const SIGN_UPS = [
  { name: 'a listed domain', email: () => `t-${tag()}@school.example`, ok: true },
  { name: 'a listed sub-domain', email: () => `p-${tag()}@pupils.school.example`, ok: true },
  { name: 'a listed domain in upper case', email: () => `T-${tag()}@SCHOOL.Example`, ok: true },
  { name: 'another domain', email: () => `t-${tag()}@elsewhere.example` },
  { name: 'an unlisted sub-domain of a listed one', email: () => `t-${tag()}@staff.school.example` },
  { name: 'a listed domain as a sub-domain of another', email: () => `t-${tag()}@school.example.evil.example` },
  { name: "the administrator's address", email: () => ADMIN_EMAIL },
];

test('sign-up is refused for addresses outside the listed domains, and nothing is created', async (t) => {
  domains('add', 'school.example');
  domains('add', 'pupils.school.example');
  for (const c of SIGN_UPS) {
    await t.test(c.name, async () => {
      const email = c.email();
      const before = await sql('select count(*)::int as n from auth.users');
      const { data, error } = await newClient().auth.signUp({ email, password: 'long-enough', options: { data: { first_name: 'T', last_name: '' } } });
      if (c.ok) {
        assert.equal(error, null, error?.message);
        assert.equal(data.user.email, email.toLowerCase());
        return;
      }
      assert.equal(error?.status, 403, error?.message);
      assert.equal(error.message, REFUSAL);
      assert.equal(data.user, null);
      assert.deepEqual(await sql('select count(*)::int as n from auth.users'), before);
      assert.deepEqual(await sql('select id from auth.users where lower(email) = lower($1) and id not in (select user_id from private.administrators)', [email]), []);
    });
  }
});

test('with no domain listed, anyone may sign up', async () => {
  await sql('delete from private.signup_domains');
  const { error } = await newClient().auth.signUp({ email: `t-${tag()}@anywhere.example`, password: 'long-enough' });
  assert.equal(error, null, error?.message);
});

// The hook runs as the auth service's hook role: it needs exactly the function and the list.
test('the hook role may run the hook and read the list, and nothing more', async (t) => {
  await sql("insert into private.signup_domains values ('school.example') on conflict do nothing");
  const event = JSON.stringify({ metadata: {}, user: { email: 'x@Other.Example' } }).replaceAll("'", "''");
  const CASES = [
    { name: 'the hook, as the hook role', role: 'supabase_auth_admin', statement: `select public.before_user_created('${event}'::jsonb) as answer`,
      answer: { error: { http_code: 403, message: 'Sign-ups are limited to school.example addresses.' } } },
    { name: 'the list, as the hook role', role: 'supabase_auth_admin', statement: 'select domain as answer from private.signup_domains', answer: 'school.example' },
    { name: 'adding to the list, as the hook role', role: 'supabase_auth_admin', statement: "insert into private.signup_domains values ('evil.example')", denied: true },
    { name: 'the administrators, as the hook role', role: 'supabase_auth_admin', statement: 'select * from private.administrators', denied: true },
    { name: 'the profiles, as the hook role', role: 'supabase_auth_admin', statement: 'select * from public.profiles', denied: true },
    { name: 'the hook, as a signed-in account', role: 'authenticated', statement: `select public.before_user_created('${event}'::jsonb)`, denied: true },
    { name: 'the hook, as an anonymous caller', role: 'anon', statement: `select public.before_user_created('${event}'::jsonb)`, denied: true },
    { name: 'the list, as a signed-in account', role: 'authenticated', statement: 'select * from private.signup_domains', denied: true },
  ];
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const run = sql(`begin; set local role ${c.role}; ${c.statement}; commit`);
      if (c.denied) {
        await assert.rejects(run, (error) => error.code === '42501', c.statement);
        return;
      }
      const rows = await run;
      assert.deepEqual(rows[0].answer, c.answer);
    });
  }
});
