// The accessibility table of a11y.test.mjs in the shell's own WebKit, on the backend under test:
// axe-core injected through the WebDriver session into each page state on slatewise://localhost,
// then nothing cut off at 200% text.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ADMIN_EMAIL, ADMIN_PASSWORD, resetData } from '../support/backend.mjs';
import { startSession } from '../support/webdriver.mjs';
import {
  AXE_RUN, LAYOUT_CHECK, MUST_SHOW, PAGE_STATES, TEXT_ZOOM, axeSource, blocking, describe, seedPageStates,
} from '../support/a11y.mjs';

const ORIGIN = 'slatewise://localhost';
const home = mkdtempSync(path.join(os.tmpdir(), 'slatewise-webkit-a11y-'));
let app;

before(async () => {
  await resetData();
  await seedPageStates();
  app = await startSession({
    pageLoadStrategy: 'none',
    env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') },
  });
});

after(async () => {
  await app?.close();
});

// A fresh document of that page: the one before it is marked, so a wait never ends on it.
const onPage = (name) => app.waitFor('return location.pathname === arguments[0] && !window.leaving'
  + ' && document.readyState === "complete"', { timeoutMs: 20000 }, `/${name}`);
async function go(name) {
  await app.execute('window.leaving = true').catch(() => {});
  await app.navigate(`${ORIGIN}/${name}`);
  await onPage(name);
}

async function open(state) {
  await go(state.page);
  if (state.prepare) await app.execute(state.prepare);
  await app.waitFor(state.ready, { timeoutMs: 20000 });
  await new Promise((resolve) => setTimeout(resolve, 500));
}

let signedIn = false;
// The school-account states are checked in the shell's WebKit by the school sign-in journey.
for (const state of PAGE_STATES.filter((s) => !s.school)) {
  test(`axe in WebKit: ${state.name}`, async () => {
    if (state.signedIn && !signedIn) {
      // Signed in once through the sign-in page; the session then stays in the web view's storage.
      await go('index.html');
      await app.execute(`document.getElementById('email').value = arguments[0];
        document.getElementById('password').value = arguments[1];
        window.leaving = true;
        document.getElementById('auth-btn').click();`, ADMIN_EMAIL, ADMIN_PASSWORD);
      await onPage('dashboard.html');
      signedIn = true;
    }
    await open(state);
    await app.execute(axeSource());
    const violations = await app.executeAsync(AXE_RUN);
    const failing = blocking(violations);
    assert.deepEqual(failing.map((v) => v.id), [], describe(failing));

    await app.execute(TEXT_ZOOM);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.deepEqual(await app.execute(LAYOUT_CHECK, MUST_SHOW[state.page]), [], 'at 200% text');
  });
}
