// Who may open the control deck: everyone but the administrator is sent away before any
// table is read, and the cards stay out of sight until the account has been checked.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sql } from '../support/backend.mjs';
import { PAGE_ORIGIN, SESSION_STORAGE_KEY } from '../support/browser.mjs';
import { usePages, teacher, holdRequests } from './harness.mjs';
import { ADMIN, openDeck } from './admin_harness.mjs';

const env = usePages();

const CARD_TITLES = [
  'Teacher Control Deck (Permissions)',
  'Assistant Principal Engagement Report',
  'Centralized Class Rosters',
  'School Calendar',
  'Global Audio Assets Configuration',
  'Global Rolling Marquee Banner',
];

const visibleCards = (page) => page.evaluate(() => [...document.querySelectorAll('.admin-card')]
  .filter((card) => card.getClientRects().length > 0)
  .map((card) => card.querySelector('h3').textContent));

// The pages a visitor is sent to are replaced by a stub, so every table request seen comes from admin.html.
async function stubOtherPages(page) {
  await page.route((url) => url.origin === PAGE_ORIGIN && url.pathname.endsWith('.html') && url.pathname !== '/admin.html',
    (route) => route.fulfill({ status: 200, contentType: 'text/html', body: '<!DOCTYPE html><p>elsewhere</p>' }));
}

const tableRequests = (requests) => requests.calls().filter((call) => call.includes(' /rest/v1/'));

test('everyone but the administrator is sent away with no data read and no card shown', async (t) => {
  const cases = [
    { name: 'signed-out visitor', account: async () => null, goesTo: 'index.html' },
    { name: 'teacher with every module', account: () => teacher({ timer: true, picker: true, buzzer: true }), goesTo: 'dashboard.html' },
    { name: 'teacher without modules', account: () => teacher(), goesTo: 'dashboard.html' },
    {
      // The stored session outlives its account: the page must not bounce between the pages.
      name: 'session of a deleted account',
      account: async () => {
        const gone = await teacher();
        gone.deleteAfterSignIn = true;
        return gone;
      },
      goesTo: 'index.html',
      sessionDropped: true,
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const account = await c.account();
      let hold;
      const { context, page, requests } = await openDeck(env, account, {
        route: async (p) => {
          await stubOtherPages(p);
          if (account?.deleteAfterSignIn) await sql('delete from auth.users where id = $1', [account.id]);
          hold = await holdRequests(p, (r) => new URL(r.url()).pathname === '/auth/v1/user');
        },
      });
      const held = await Promise.race([hold.held.then(() => true), page.waitForURL(`**/${c.goesTo}`).then(() => false)]);
      if (held) {
        assert.deepEqual(await visibleCards(page), [], 'no card while the account is being checked');
        hold.release();
      }
      await page.waitForURL(`${PAGE_ORIGIN}/${c.goesTo}`);
      await page.waitForLoadState('networkidle');
      assert.deepEqual(tableRequests(requests), [], 'no table was read');
      if (c.sessionDropped) {
        assert.equal(await page.evaluate((key) => localStorage.getItem(key), SESSION_STORAGE_KEY), null);
      }
      await context.close();
    });
  }
});

test('the administrator sees every card, once the account is confirmed', async () => {
  let hold;
  const { context, page, requests, loaded } = await openDeck(env, ADMIN, {
    wait: false,
    route: async (p) => { hold = await holdRequests(p, (r) => new URL(r.url()).pathname === '/auth/v1/user'); },
  });
  await hold.held;
  assert.deepEqual(await visibleCards(page), [], 'no card while the account is being checked');
  assert.deepEqual(tableRequests(requests), []);
  hold.release();
  await loaded;

  assert.equal(page.url(), `${PAGE_ORIGIN}/admin.html`);
  assert.deepEqual(await visibleCards(page), CARD_TITLES);
  // The cards that load at start-up have read their tables; the report reads nothing yet.
  const tables = tableRequests(requests).map((call) => call.split('?')[0]);
  assert.deepEqual([...new Set(tables)].sort(),
    ['GET /rest/v1/announcements', 'GET /rest/v1/custom_audio', 'GET /rest/v1/profiles', 'GET /rest/v1/rosters',
      'GET /rest/v1/school_calendar']);
  await context.close();
});

test('without the client library the page stays as its markup shows it', async () => {
  const errors = [];
  const { context, page, requests } = await openDeck(env, ADMIN, {
    wait: false,
    route: async (p) => {
      // Recorded here: the shared error recorder clashes with this Playwright's own page.pageErrors().
      p.removeAllListeners('pageerror');
      p.on('pageerror', (error) => errors.push(error.message));
      await p.route((url) => url.pathname === '/lib/supabase-js-2.39.7.js', (route) => route.abort('failed'));
    },
  });
  await page.waitForLoadState('networkidle');
  assert.deepEqual(errors, ['supabase is not defined'], 'the script stopped where it makes the client');
  assert.equal(page.url(), `${PAGE_ORIGIN}/admin.html`, 'no navigation');
  assert.deepEqual(requests.calls(), [], 'no backend request');
  assert.equal(await page.isVisible('nav'), true);
  assert.deepEqual(await visibleCards(page), []);
  await context.close();
});
