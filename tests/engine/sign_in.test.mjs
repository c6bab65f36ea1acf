// The sign-in through the system browser, as the shell serves it to pages: the loopback listener
// behind the `sign_in` commands, the browser (a stand-in of the test build) opened only for https
// addresses, one redirect handed to the page, Cancel, and a new sign-in replacing an old one.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';

import { startBrowserStandIn, visit } from '../support/system-browser.mjs';
import { startSession } from '../support/webdriver.mjs';
import { freshHome } from '../support/x11.mjs';

let session;
let home;
let browser;

before(async () => {
  home = freshHome();
  browser = await startBrowserStandIn();
  session = await startSession({ env: { ...home.env, ...browser.env } });
  await session.navigate('slatewise://localhost/');
  await session.waitFor('return document.readyState === "complete"');
});

after(async () => {
  await session?.close().catch(() => {});
  await browser?.stop();
  home?.remove();
});

// Calls a command and reports how its promise settled.
function settle(command, payload) {
  return session.executeAsync(`const [command, payload, done] = arguments;
    window.__slatewise.invoke(command, payload).then((value) => done({ resolved: value ?? null }),
      (error) => done({ rejected: String(error) }));`, command, payload ?? null);
}

// Starts asking, as the page does, for the answer to the sign-in at `redirectTo`; it lands in
// window.__answers[name] once it is not {pending: true}.
async function startWait(name, redirectTo) {
  await session.execute(`window.__answers = window.__answers || {};
    const [name, redirectTo] = arguments;
    window.__answers[name] = 'pending';
    const ask = () => window.__slatewise.invoke('plugin:sign_in|wait', { redirectTo }).then((value) => {
      if (value && value.pending) setTimeout(ask, 50); else window.__answers[name] = value;
    }, (error) => { window.__answers[name] = { rejected: String(error) }; });
    ask();`, name, redirectTo);
}

async function answerOf(name) {
  await session.waitFor(`return window.__answers[arguments[0]] !== 'pending'`, { timeoutMs: 15000 }, name);
  return session.execute('return window.__answers[arguments[0]]', name);
}

async function listen() {
  const { resolved } = await settle('plugin:sign_in|listen');
  assert.match(resolved.redirectTo, /^http:\/\/127\.0\.0\.1:\d+\/signed-in\?state=[0-9a-f]{64}$/);
  return resolved.redirectTo;
}

async function refusesConnections(address) {
  await assert.rejects(fetch(address), (error) => error.cause?.code === 'ECONNREFUSED', address);
}

test('the page can make a PKCE challenge: the local origin has the browser crypto', async () => {
  // The client library falls back to the "plain" method without crypto.subtle, which the service refuses.
  const method = await session.executeAsync(`const done = arguments[0];
    crypto.subtle.digest('SHA-256', new TextEncoder().encode('verifier')).then(() => done('s256'), (e) => done(String(e)));`);
  assert.equal(method, 's256');
});

test('the redirect with its state reaches the page, once; other requests do not', async () => {
  const redirectTo = await listen();
  const provider = 'https://login.school.test/authorize?client_id=slatewise&state=abc';
  assert.deepEqual(await settle('plugin:sign_in|open_browser', { url: provider }), { resolved: null });
  assert.equal(await browser.opened(), provider);

  await startWait('first', redirectTo);
  const { origin } = new URL(redirectTo);
  for (const wrong of [`${origin}/signed-in?state=${'0'.repeat(64)}&code=forged`, `${origin}/favicon.ico`,
    `${origin}/signed-in?code=forged`]) {
    assert.equal((await visit(wrong)).status, 404, wrong);
  }
  assert.equal(await session.execute(`return window.__answers.first`), 'pending');

  const back = await visit(`${redirectTo}&code=the-code`);
  assert.equal(back.status, 200);
  assert.match(back.page, /You are signed in\./);
  assert.match(back.headers.get('content-security-policy'), /^default-src 'none'/);
  assert.deepEqual(await answerOf('first'), { code: 'the-code' });
  await refusesConnections(redirectTo);
});

test('an answer that comes before the page waits is kept for it', async () => {
  const redirectTo = await listen();
  await visit(`${redirectTo}&error=access_denied&error_description=Not+a+school+account`);
  await startWait('early', redirectTo);
  assert.deepEqual(await answerOf('early'), { error: 'access_denied', error_description: 'Not a school account' });
});

test('the browser opens https addresses only (and http on this computer)', async () => {
  for (const address of ['http://login.school.test/authorize', 'file:///etc/passwd', 'javascript:alert(1)',
    'slatewise://localhost/dashboard.html', 'http://login.school.test\\@127.0.0.1/']) {
    const outcome = await settle('plugin:sign_in|open_browser', { url: address });
    assert.match(outcome.rejected ?? '', /^Only https addresses/, address);
  }
  assert.deepEqual(await settle('plugin:sign_in|open_browser', {}), { rejected: 'open_browser needs {url}' });
  assert.deepEqual(browser.pending(), []);
});

test('Cancel, or a new sign-in, ends the wait and closes the listener', async () => {
  const first = await listen();
  await startWait('cancelled', first);
  assert.deepEqual(await settle('plugin:sign_in|cancel'), { resolved: null });
  assert.deepEqual(await answerOf('cancelled'), { closed: 'cancelled' });
  await refusesConnections(first);

  const second = await listen();
  await startWait('replaced', second);
  const third = await listen();
  assert.deepEqual(await answerOf('replaced'), { closed: 'cancelled' });
  await refusesConnections(second);
  assert.notEqual(new URL(third).searchParams.get('state'), new URL(second).searchParams.get('state'));

  assert.deepEqual(await settle('plugin:sign_in|cancel'), { resolved: null });
  await startWait('third', third);
  assert.deepEqual(await answerOf('third'), { closed: 'cancelled' });
  await startWait('again', third);
  assert.deepEqual(await answerOf('again'), { rejected: 'this sign-in has already been answered' });
});
