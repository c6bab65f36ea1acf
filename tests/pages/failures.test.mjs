// The pages when the backend cannot be reached or refuses: no confirmation, nothing typed is
// lost, buttons usable again; and when the client library is missing or altered.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sql, stopDatabase, startDatabase } from '../support/backend.mjs';
import { BACKEND_URL, openPage, recordBackendRequests, SESSION_STORAGE_KEY } from '../support/browser.mjs';
import { usePages, teacher, openDashboard, until, pauseClock } from './harness.mjs';

const env = usePages();

const isApi = (url) => url.href.startsWith(BACKEND_URL) && !url.pathname.startsWith('/lib/');

// Each mode breaks the backend for an open page and mends it again.
const modes = [
  {
    name: 'unreachable',
    break: (page) => page.route(isApi, (route) => route.abort('connectionrefused')),
    mend: (page) => page.unroute(isApi),
  },
  {
    name: 'refusing the session',
    // The service refuses a token it did not issue; the page's client reads the session from storage.
    break: (page) => page.evaluate((key) => {
      const session = JSON.parse(localStorage.getItem(key));
      window.savedSession = localStorage.getItem(key);
      session.access_token = session.access_token.slice(0, -4) + 'AAAA';
      localStorage.setItem(key, JSON.stringify(session));
    }, SESSION_STORAGE_KEY),
    mend: (page) => page.evaluate((key) => localStorage.setItem(key, window.savedSession), SESSION_STORAGE_KEY),
  },
  {
    name: 'database down',
    break: async () => stopDatabase(),
    mend: async () => startDatabase(),
  },
];

// Resolves when a matching request has either been answered or failed.
function settled(page, predicate) {
  return Promise.race([
    page.waitForResponse((r) => predicate(r.request())),
    page.waitForEvent('requestfailed', predicate),
  ]);
}
const isPost = (table) => (r) => r.method() === 'POST' && r.url().includes(`/rest/v1/${table}`);

for (const mode of modes) {
  test(`vote, backend ${mode.name}: buttons come back at once, "Not recorded, try again", no row`, async () => {
    await sql('truncate public.class_moods');
    const { context, page } = await openDashboard(env, await teacher(), { clock: true });
    await pauseClock(page);
    await page.evaluate(() => {
      window.statusTexts = [];
      new MutationObserver(() => window.statusTexts.push(document.getElementById('vote-status').textContent))
        .observe(document.getElementById('vote-status'), { childList: true, characterData: true, subtree: true });
    });
    await mode.break(page);
    try {
      const done = settled(page, isPost('class_moods'));
      await page.click('.mood-b:has-text("Okay")');
      await done;
      // The clock stands still: only the failed answer itself can have given the buttons back.
      const enabled = await until(() => page.$$eval('.mood-b', (bs) => bs.every((b) => !b.disabled)), (v) => v);
      assert.equal(enabled, true);
      assert.deepEqual(await page.evaluate(() => window.statusTexts), ['Not recorded, try again']);
      assert.equal(await page.textContent('#vote-status'), 'Not recorded, try again');
    } finally {
      await mode.mend(page);
    }
    assert.deepEqual(await sql('select count(*)::int as n from public.class_moods'), [{ n: 0 }]);
    await context.close();
  });

  test(`note, backend ${mode.name}: "Not saved yet" shows, the text stays, the next keystroke saves`, async () => {
    await sql('truncate public.teacher_notes');
    const { context, page } = await openDashboard(env, await teacher(), { clock: true });
    await pauseClock(page);
    await mode.break(page);
    try {
      await page.focus('#staff-notepad');
      await page.keyboard.type('keep me');
      const failed = settled(page, isPost('teacher_notes'));
      await page.clock.runFor(1000);
      await failed;
      await page.waitForTimeout(200);
      assert.equal(await until(() => page.textContent('#save-status-text'), (s) => s !== 'Typing...'), 'Not saved yet, retrying...');
      assert.equal(await page.evaluate(() => document.getElementById('save-status-text').style.opacity), '1');
      assert.equal(await page.inputValue('#staff-notepad'), 'keep me');
    } finally {
      await mode.mend(page);
    }
    await page.keyboard.type('!');
    const saved = page.waitForResponse((r) => isPost('teacher_notes')(r.request()) && r.ok());
    await page.clock.runFor(1000);
    await saved;
    assert.deepEqual(await sql('select note_text from public.teacher_notes'), [{ note_text: 'keep me!' }]);
    assert.equal(await until(() => page.textContent('#save-status-text'), (s) => s === 'Saved to Cloud ✓'), 'Saved to Cloud ✓');
    await context.close();
  });
}

test('sign-in with the backend unreachable: a message, the inputs kept, the button usable', async () => {
  const account = await teacher();
  const { context, page } = await openPage(env.browser);
  await page.route(isApi, (route) => route.abort('connectionrefused'));
  await page.goto(env.server.url('index.html'));
  await page.fill('#email', account.email);
  await page.fill('#password', account.password);
  await page.click('#auth-btn');
  await page.waitForFunction(() => document.getElementById('msg').textContent !== '');
  assert.match(page.url(), /index\.html$/);
  assert.equal(await page.inputValue('#email'), account.email);
  assert.equal(await page.inputValue('#password'), account.password);
  assert.equal(await page.isEnabled('#auth-btn'), true);
  await page.unroute(isApi);
  await page.click('#auth-btn');
  await page.waitForURL(/dashboard\.html$/);
  await context.close();
});

test('dashboard with the backend unreachable: it stays, says it is offline and keeps the session', async () => {
  const account = await teacher();
  const { context, page } = await openDashboard(env, account, {
    wait: false,
    route: (p) => p.route(isApi, (route) => route.abort('connectionrefused')),
  });
  await page.waitForFunction(() => document.getElementById('broadcast-ticker').textContent === 'Offline, retrying...');
  assert.equal(await page.textContent('#user-greeting'), 'Welcome, Test', 'greeted from the stored session');
  let loads = 0;
  page.on('load', () => { loads++; });
  await page.waitForTimeout(1500);
  assert.match(page.url(), /dashboard\.html$/);
  assert.equal(loads, 0, 'the page must not reload or leave');
  assert.notEqual(await page.evaluate((key) => localStorage.getItem(key), SESSION_STORAGE_KEY), null);
  await page.unroute(isApi);
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  await page.waitForFunction(() => document.getElementById('broadcast-ticker').textContent !== 'Offline, retrying...');
  assert.equal(await page.textContent('#user-greeting'), 'Welcome, Test');
  await context.close();
});

test('sign-out with the backend unreachable still leaves this machine signed out', async () => {
  const { context, page } = await openDashboard(env, await teacher());
  await page.route(isApi, (route) => route.abort('connectionrefused'));
  await page.click('text=Sign Out');
  await page.waitForURL(/index\.html$/);
  await page.unroute(isApi);
  await page.waitForTimeout(1000);
  assert.match(page.url(), /index\.html$/);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), SESSION_STORAGE_KEY), null);
  await context.close();
});

test('a missing or altered copy of the client library leaves the pages inert', async (t) => {
  const cases = [
    { name: 'missing', handle: (route) => route.abort('connectionrefused') },
    {
      name: 'altered',
      handle: async (route) => {
        const response = await route.fetch();
        const body = (await response.text()) + '\nwindow.tampered = true;';
        await route.fulfill({ response, body });
      },
    },
  ];
  const account = await teacher();
  for (const c of cases) {
    await t.test(c.name, async () => {
      const isLibrary = (url) => url.pathname === '/lib/supabase-js-2.39.7.js';
      const { context, page } = await openPage(env.browser);
      await page.route(isLibrary, c.handle);
      const requests = recordBackendRequests(page);
      await page.goto(env.server.url('index.html'));
      await page.fill('#email', account.email);
      await page.fill('#password', account.password);
      await page.click('#auth-btn');
      await page.waitForTimeout(500);
      assert.equal(await page.evaluate(() => typeof window.supabase), 'undefined');
      assert.equal(await page.evaluate(() => window.tampered), undefined);
      assert.equal(await page.textContent('#msg'), '');
      assert.deepEqual(requests.calls(), []);

      await page.goto(env.server.url('dashboard.html'));
      await page.click('text=🌓 Projector Mode');
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
      assert.equal(await page.textContent('#user-greeting'), '---');
      assert.equal(await page.textContent('#broadcast-ticker'), 'Connecting...');
      assert.match(page.url(), /dashboard\.html$/);
      assert.deepEqual(requests.calls(), []);
      await context.close();
    });
  }
});
