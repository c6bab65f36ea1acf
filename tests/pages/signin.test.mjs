// The sign-in page in Chromium against the local backend.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createTeacher, newClient, sql } from '../support/backend.mjs';
import { BACKEND_URL, openPage, recordBackendRequests, sessionFor, storeSession, SESSION_STORAGE_KEY } from '../support/browser.mjs';
import { usePages, until } from './harness.mjs';

const env = usePages();

async function openSignIn() {
  const { context, page } = await openPage(env.browser);
  const requests = recordBackendRequests(page);
  await page.goto(env.server.url('index.html'));
  // The page's script has run (its handlers are on window); nothing is stored here.
  await page.waitForFunction(() => typeof window.handleAuth === 'function');
  return { context, page, requests };
}

async function fill(page, { first, last, email, password }) {
  if (first !== undefined) await page.fill('#firstname', first);
  if (last !== undefined) await page.fill('#lastname', last);
  if (email !== undefined) await page.fill('#email', email);
  if (password !== undefined) await page.fill('#password', password);
}

const authCalls = (requests) => requests.all().filter((r) => r.path.startsWith('/auth/v1/signup') || r.path.startsWith('/auth/v1/token'));
const message = (page) => page.textContent('#msg');

test('missing fields are reported before anything is sent', async (t) => {
  const cases = [
    { name: 'log in, nothing typed', signUp: false, fields: {}, expect: 'Email and password are required.' },
    { name: 'log in, no password', signUp: false, fields: { email: 'a@school.test' }, expect: 'Email and password are required.' },
    { name: 'log in, no e-mail', signUp: false, fields: { password: 'secret' }, expect: 'Email and password are required.' },
    { name: 'sign up, e-mail check comes first', signUp: true, fields: { password: 'secret' }, expect: 'Email and password are required.' },
    { name: 'sign up, no first name', signUp: true, fields: { email: 'a@school.test', password: 'secret', last: 'Lovelace' }, expect: 'First name is required' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { context, page, requests } = await openSignIn();
      if (c.signUp) await page.click('#toggle-text');
      await fill(page, c.fields);
      await page.click('#auth-btn');
      assert.equal(await message(page), c.expect);
      await page.waitForTimeout(300);
      assert.deepEqual(authCalls(requests), [], 'no account call may be sent');
      await context.close();
    });
  }
});

test('sign-up sends first and last name as typed and stays in sign-up mode', async (t) => {
  const cases = [
    { name: 'both names', first: 'Ada', last: 'Lovelace' },
    { name: 'empty last name', first: 'Grace', last: '' },
    { name: 'first name of spaces counts as filled', first: '   ', last: ' Hopper ' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { context, page } = await openSignIn();
      const email = `signup-${Math.random().toString(16).slice(2)}@school.test`;
      await page.click('#toggle-text');
      await fill(page, { first: c.first, last: c.last, email, password: 'a-good-password-1' });
      await page.click('#auth-btn');
      await page.waitForFunction(() => document.getElementById('msg').textContent !== '');
      assert.equal(await message(page), 'Success! Now click Log In.');
      assert.equal(await page.textContent('#auth-btn'), 'Sign Up');
      assert.equal(await page.textContent('#toggle-text'), 'Already have an account? Log In');
      assert.equal(await page.inputValue('#firstname'), c.first, 'inputs are not cleared');

      const rows = await sql('select raw_user_meta_data as meta from auth.users where lower(email) = lower($1)', [email]);
      assert.equal(rows.length, 1);
      assert.equal(rows[0].meta.first_name, c.first);
      assert.equal(rows[0].meta.last_name, c.last);
      await context.close();
    });
  }
});

test("the service's error messages are shown unchanged", async (t) => {
  const existing = await createTeacher('signin-error');
  const cases = [
    {
      name: 'wrong password',
      signUp: false,
      fields: { email: existing.email, password: 'not-the-password' },
      direct: () => newClient().auth.signInWithPassword({ email: existing.email, password: 'not-the-password' }),
    },
    {
      name: 'e-mail already registered',
      signUp: true,
      fields: { first: 'Again', email: existing.email, password: 'another-password-1' },
      direct: () => newClient().auth.signUp({ email: existing.email, password: 'another-password-1', options: { data: { first_name: 'Again', last_name: '' } } }),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { error } = await c.direct();
      assert.ok(error && error.message, 'the service refuses this call');
      const { context, page } = await openSignIn();
      if (c.signUp) await page.click('#toggle-text');
      await fill(page, c.fields);
      await page.click('#auth-btn');
      await page.waitForFunction(() => document.getElementById('msg').textContent !== '');
      assert.equal(await message(page), error.message);
      assert.match(page.url(), /index\.html$/);
      await context.close();
    });
  }
});

test('log in reaches the dashboard and keeps the session', async () => {
  const account = await createTeacher('signin-ok');
  const { context, page } = await openSignIn();
  const historyBefore = await page.evaluate(() => history.length);
  await fill(page, { email: account.email, password: account.password });
  await page.click('#auth-btn');
  await page.waitForURL(/dashboard\.html$/);
  const stored = await page.evaluate((key) => JSON.parse(localStorage.getItem(key)), SESSION_STORAGE_KEY);
  assert.equal(stored.user.email, account.email);
  // Left, not replaced: going back returns to the sign-in page.
  assert.equal(await page.evaluate(() => history.length), historyBefore + 1);
  await context.close();
});

test('a stored session moves on to the dashboard by itself, before the sign-in page loads the client library or asks the service', async () => {
  const account = await createTeacher('signin-stored');
  const { context, page } = await openPage(env.browser);
  await storeSession(context, await sessionFor(account.email, account.password));
  const requested = [];
  page.on('request', (r) => requested.push(r.url()));
  await page.goto(env.server.url('index.html'));
  await page.waitForURL(/dashboard\.html$/);
  await page.waitForFunction(() => document.getElementById('user-greeting').textContent === 'Welcome, Test');
  const beforeDashboard = requested.slice(0, requested.indexOf(env.server.url('dashboard.html')));
  assert.ok(beforeDashboard.includes(env.server.url('index.html')));
  assert.deepEqual(beforeDashboard.filter((url) => url.includes('/lib/') || url.startsWith(BACKEND_URL)), []);
  await context.close();
});

test('a stored session the service no longer takes ends on the sign-in form, signed out', async () => {
  const account = await createTeacher('signin-stale');
  const session = await sessionFor(account.email, account.password);
  const { context, page } = await openPage(env.browser);
  // Its access token has run out and its refresh token is unknown: the service refuses the refresh.
  await storeSession(context, { ...session, expires_at: Math.floor(Date.now() / 1000) - 60, refresh_token: 'unknown-refresh-token' });
  const visited = [];
  page.on('framenavigated', (frame) => { if (frame === page.mainFrame()) visited.push(new URL(frame.url()).pathname); });
  await page.goto(env.server.url('index.html'));
  // The dashboard asks the service, which refuses, and sends the teacher back: once, not round and round.
  await until(() => visited.join(' '), (v) => /dashboard\.html \/index\.html$/.test(v), { timeout: 20000 });
  await page.waitForFunction(() => typeof window.handleAuth === 'function');
  await page.waitForTimeout(500);
  assert.deepEqual(visited, ['/index.html', '/dashboard.html', '/index.html']);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), SESSION_STORAGE_KEY), null);
  assert.equal(await message(page), '');
  await context.close();
});

test('switching modes empties the message and keeps every input', async () => {
  const { context, page } = await openSignIn();
  await page.click('#auth-btn');
  assert.equal(await message(page), 'Email and password are required.');
  await page.click('#toggle-text');
  assert.equal(await message(page), '');
  assert.equal(await page.isVisible('#signup-fields'), true);
  await fill(page, { first: 'Ada', last: 'L', email: 'keep@school.test', password: 'kept' });
  await page.click('#toggle-text');
  assert.equal(await page.isVisible('#signup-fields'), false);
  assert.equal(await page.textContent('#auth-btn'), 'Log In');
  assert.equal(await page.textContent('#toggle-text'), 'Need an account? Sign Up');
  await page.click('#toggle-text');
  for (const [id, value] of [['#firstname', 'Ada'], ['#lastname', 'L'], ['#email', 'keep@school.test'], ['#password', 'kept']]) {
    assert.equal(await page.inputValue(id), value);
  }
  await context.close();
});

test('Enter in the e-mail or password field presses the main button', async (t) => {
  const cases = [
    { name: 'log in, Enter in the password field', field: '#password', signUp: false, path: '/auth/v1/token' },
    { name: 'log in, Enter in the e-mail field', field: '#email', signUp: false, path: '/auth/v1/token' },
    { name: 'sign up, Enter in the password field', field: '#password', signUp: true, path: '/auth/v1/signup' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const account = c.signUp ? { email: `enter-${Math.random().toString(16).slice(2)}@school.test`, password: 'pw-enter-12345' }
        : await createTeacher('signin-enter');
      const { context, page, requests } = await openSignIn();
      if (c.signUp) await page.click('#toggle-text');
      await fill(page, { first: c.signUp ? 'Ada' : undefined, email: account.email, password: account.password });
      await page.press(c.field, 'Enter');
      if (c.signUp) await until(() => message(page), (m) => m !== '');
      else await page.waitForURL(/dashboard\.html$/);
      assert.deepEqual(authCalls(requests).map((r) => r.path), [c.path], 'one press, one call');
      await context.close();
    });
  }
});
