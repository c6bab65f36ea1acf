// Signing in with the school's account in the real app: the shell (WebKit) opens the provider's
// page in the "system browser" (the test build's stand-in, which hands the address to this test),
// the teacher fills in the provider's form, the browser comes back to the shell's loopback address,
// and the page exchanges the code. A real OpenID Connect provider over TLS and a service of this
// test's own that trusts it; the shell is pointed at that service through the settings file.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import path from 'node:path';

import { AXE_RUN, axeSource, blocking, describe } from '../support/a11y.mjs';
import { KEY } from '../support/backend.mjs';
import { startProvider } from '../support/oidc-provider.mjs';
import { startBrowserStandIn, visit } from '../support/system-browser.mjs';
import { startSession } from '../support/webdriver.mjs';
import { freshHome, press, saveSessionPicture, sessionWindow } from '../support/x11.mjs';
import { startService } from '../backend/lib.mjs';

const artifacts = path.join(process.env.SLATEWISE_TEST_ARTIFACTS || '/tmp', process.env.SLATEWISE_TEST_PLATFORM ?? '');
const WAITING = 'Finish signing in in your browser.';
let provider;
let service;
let browser;
let home;
let app;

before(async () => {
  provider = await startProvider();
  service = await startService(['--provider-ca-file', provider.caFile]);
  const backend = (...args) => execFileSync(process.env.SLATEWISE_TEST_BACKEND, [...args, '--data-dir', service.dataDir],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  backend('provider', 'add', '--name', 'school', '--issuer', provider.issuer, '--client-id', provider.clientId,
    '--client-secret-file', provider.clientSecretFile);
  backend('signup-domains', 'add', 'school.test');

  home = freshHome();
  const settings = path.join(home.env.HOME, 'backend.conf');
  writeFileSync(settings, `service_url = ${service.url}\npublishable_key = ${KEY}\n`);
  browser = await startBrowserStandIn();
  app = await startSession({
    pageLoadStrategy: 'none',
    env: { ...home.env, ...browser.env, SLATEWISE_TEST_BACKEND_SETTINGS: settings },
  });
});

after(async () => {
  await app?.close().catch(() => {});
  await browser?.stop();
  home?.remove();
  await service?.stop();
  await provider?.stop();
});

const textOf = (id) => app.execute('return document.getElementById(arguments[0]).textContent', id);
const waitText = (id, expected) => app.waitFor(
  'return document.getElementById(arguments[0]).textContent === arguments[1]', { timeoutMs: 20000 }, id, expected)
  .catch(async (error) => {
    throw new Error(`${error.message}: #${id} shows ${JSON.stringify(await textOf(id).catch(() => '(none)'))}`);
  });
const waitPage = (name) => app.waitFor(
  'return location.pathname === arguments[0] && document.readyState === "complete"', { timeoutMs: 20000 }, `/${name}`);
const focusedId = () => app.execute('return document.activeElement && document.activeElement.id');

const screenshot = (name) => saveSessionPicture(app, path.join(artifacts, `${name}.png`));
// Keys as a teacher presses them: X key events into the session's window.
const pressKey = (key) => press(sessionWindow(app), key);

// The sign-in page, as the window opens it ("/") or as the dashboard sends the teacher back to it.
async function signInPage() {
  await app.waitFor('return ["/", "/index.html"].includes(location.pathname) && document.readyState === "complete"',
    { timeoutMs: 20000 });
  await app.waitFor('return !document.getElementById("school-sign-in").hidden', { timeoutMs: 20000 });
}

// The teacher presses the button; the shell opens the provider's page in the browser.
async function pressSchoolButton() {
  await app.click(await app.find('#school-btn'));
  await waitText('msg', WAITING);
  const address = await browser.opened();
  assert.ok(address.startsWith(`${provider.issuer}/`), `the provider's own page opens: ${address}`);
  return address;
}

// The browser's last step: back to the shell's loopback address, which shows its small page.
async function comeBack(location) {
  assert.match(location, /^http:\/\/127\.0\.0\.1:\d+\/signed-in\?state=[0-9a-f]{64}&/);
  const back = await visit(location);
  assert.equal(back.status, 200);
  assert.match(back.page, /Go back to Slatewise/);
  return back;
}

async function signedInUser() {
  await waitPage('dashboard.html');
  await app.waitFor('return document.getElementById("user-greeting").textContent !== "---"', { timeoutMs: 20000 });
  return app.execute(`const key = Object.keys(localStorage).find((k) => k.endsWith('-auth-token'));
    return JSON.parse(localStorage.getItem(key)).user;`);
}

let firstUser;

test('the sign-in page offers the school account; waiting is said in words and Cancel is focused', async () => {
  await signInPage();
  assert.equal(await textOf('school-btn'), 'Sign in with your school account');
  await screenshot('school-sign-in');
  await pressSchoolButton();
  assert.equal(await focusedId(), 'school-cancel');
  await screenshot('school-sign-in-waiting');
  // The waiting state passes the same accessibility check as every page state.
  await app.execute(axeSource());
  const violations = await app.executeAsync(AXE_RUN);
  assert.deepEqual(blocking(violations).map((v) => v.id), [], describe(blocking(violations)));

  // Cancel from the keyboard: the wait ends, the school button is back with the focus.
  await pressKey('Return');
  await waitText('msg', '');
  assert.equal(await app.execute('return document.getElementById("school-btn").hidden'), false);
  assert.equal(await focusedId(), 'school-btn');
});

test('a teacher signs in with the school account and reaches the dashboard', async () => {
  await signInPage();
  const address = await pressSchoolButton();
  await comeBack(await provider.loginThroughForm(address, 'teacher'));
  firstUser = await signedInUser();
  assert.equal(firstUser.email, 'teacher@school.test');
  await screenshot('school-sign-in-dashboard');
});

test('after signing out, the same school account signs in to the same account', async () => {
  await app.click(await app.find('#sign-out'));
  await signInPage();
  // Keyboard only this time: the button is reached and pressed with keys.
  await app.execute('document.getElementById("school-btn").focus()');
  await pressKey('Return');
  await waitText('msg', WAITING);
  const address = await browser.opened();
  await comeBack(await provider.loginThroughForm(address, 'teacher'));
  const again = await signedInUser();
  assert.equal(again.id, firstUser.id);
  await app.click(await app.find('#sign-out'));
});

test('an account the school does not admit is told why, and can try again', async () => {
  await signInPage();
  const address = await pressSchoolButton();
  const location = await provider.loginThroughForm(address, 'outsider');
  const description = new URL(location).searchParams.get('error_description');
  assert.ok(description, `the service says why: ${location}`);
  const back = await comeBack(location);
  assert.match(back.page, /Signing in did not work\./);
  await waitText('msg', description);
  assert.equal(await app.execute('return document.getElementById("school-btn").hidden'), false);
  assert.match(await app.execute('return location.pathname'), /^\/(index\.html)?$/);
  await screenshot('school-sign-in-refused');
});

test('a provider that refuses is said in plain words', async () => {
  await signInPage();
  const address = new URL(await pressSchoolButton());
  // The provider sends the browser back to the service's callback with an error instead of a code.
  const callback = new URL(address.searchParams.get('redirect_uri'));
  callback.search = new URLSearchParams({ error: 'access_denied', state: address.searchParams.get('state') }).toString();
  const answer = await fetch(callback, { redirect: 'manual' });
  assert.equal(answer.status, 302);
  const location = answer.headers.get('location');
  await comeBack(location);
  await waitText('msg', new URL(location).searchParams.get('error_description'));
  assert.equal(await app.execute('return document.getElementById("school-btn").hidden'), false);
});
