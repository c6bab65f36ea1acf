// Shared steps of the control deck tests: opening admin.html signed in, waiting for its loads,
// and counting the page's own asynchronous steps as they finish.
import { ADMIN_EMAIL, ADMIN_PASSWORD, sql } from '../support/backend.mjs';
import {
  openPage, sessionFor, storeSession, recordBackendRequests, installClock, BACKEND_URL,
} from '../support/browser.mjs';

export const ADMIN = { email: ADMIN_EMAIL, password: ADMIN_PASSWORD };
export const CLASS_IDS = ['8a', '8b', '8c', '8d', '8e', '8f', '8g'];

/** True for a request of the page to `/rest/v1/<table>` with the given method. */
export function isTableRequest(request, table, method = 'GET') {
  const url = new URL(request.url());
  return url.href.startsWith(BACKEND_URL) && request.method() === method && url.pathname === `/rest/v1/${table}`;
}

/**
 * Opens admin.html signed in as `account` (ADMIN by default; null: signed out).
 * For the administrator it waits until the start-up reads of the three cards have answered.
 * Options: route(page) before loading, clock (install the fake clock first), wait (false: return
 * at once; `loaded` then resolves with the start-up reads).
 */
export async function openDeck(env, account = ADMIN, { route, clock = false, wait = true } = {}) {
  const { context, page } = await openPage(env.browser);
  if (account) await storeSession(context, await sessionFor(account.email, account.password));
  if (clock) await installClock(page);
  if (route) await route(page);
  const requests = recordBackendRequests(page);
  const loaded = account === ADMIN ? deckLoaded(page) : null;
  await page.goto(env.server.url('admin.html'));
  if (loaded && wait) await loaded;
  return { context, page, requests, loaded };
}

/** Resolves once the permissions, roster and notice reads of the start-up have ended, answered or failed. */
async function deckLoaded(page) {
  await Promise.all(['profiles', 'rosters', 'announcements'].map((table) => requestEnded(page, table)));
  await page.waitForLoadState('networkidle');
}

/** Resolves when the next GET of `table` has finished or failed. */
export function requestEnded(page, table) {
  return new Promise((resolve) => {
    const ended = (request) => {
      if (!isTableRequest(request, table)) return;
      page.off('requestfinished', ended);
      page.off('requestfailed', ended);
      resolve(request);
    };
    page.on('requestfinished', ended);
    page.on('requestfailed', ended);
  });
}

/**
 * Wraps the page's global async function `name` so that `window.done[name]` counts the calls
 * that have finished. The page calls its functions through the global object, so calls made by
 * the page itself (a toggle reloading the table) are counted too.
 */
export async function countCompletions(page, name) {
  await page.evaluate((fn) => {
    window.done = window.done || {};
    window.done[fn] = 0;
    const original = window[fn];
    window[fn] = async (...args) => {
      try { return await original(...args); } finally { window.done[fn]++; }
    };
  }, name);
}

/** Waits until `window.done[name]` has reached `count`. Polls from here, so a paused page clock cannot stall it. */
export async function completions(page, name, count, timeout = 20000) {
  const end = Date.now() + timeout;
  for (;;) {
    const done = await page.evaluate((fn) => window.done[fn], name);
    if (done >= count) return done;
    if (Date.now() > end) throw new Error(`${name} finished ${done} times, expected ${count}`);
    await new Promise((resolve) => setTimeout(resolve, 25));
  }
}

/** The texts of a table body, row by row. */
export function tableTexts(page, bodyId) {
  return page.evaluate((id) => [...document.getElementById(id).rows]
    .map((row) => [...row.cells].map((cell) => cell.textContent)), bodyId);
}

/** Sets a profile's module flags directly in the database. */
export function setFlags(id, {
  timer = false, picker = false, buzzer = false, groups = false, expectations = false, noiseMeter = false, timetable = false,
}) {
  return sql(`update public.profiles set can_see_timer = $2, can_see_picker = $3, has_buzzer = $4, can_make_groups = $5,
    can_set_expectations = $6, can_use_noise_meter = $7, can_see_timetable = $8 where id = $1`,
  [id, timer, picker, buzzer, groups, expectations, noiseMeter, timetable]);
}

/** Answers matching requests with a refusal as the backend gives it, or aborts them (status 0). */
export async function refuse(page, predicate, { status = 403, abort = false } = {}) {
  await page.route((url) => url.href.startsWith(BACKEND_URL), async (route) => {
    const request = route.request();
    if (request.method() === 'OPTIONS' || !predicate(request)) return route.fallback();
    if (abort) return route.abort('failed');
    return route.fulfill({
      status,
      contentType: 'application/json',
      headers: { 'Access-Control-Allow-Origin': '*' },
      body: JSON.stringify({ code: '42501', details: null, hint: null, message: 'refused by the test' }),
    });
  });
}
