// Shared set-up for the Chromium page tests: one page server and one browser per test file,
// teachers with chosen module flags, and a dashboard opened signed in.
import { before, after } from 'node:test';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { createTeacher, resetData, sql } from '../support/backend.mjs';
import {
  servePages, launchBrowser, openPage, sessionFor, storeSession, recordBackendRequests, installClock,
} from '../support/browser.mjs';

import { CARDS as CARD_MODULES } from '../../dist/js/cards/list.js';

/** The ids of every card of the dashboard's list. */
export const CARDS = CARD_MODULES.map((card) => card.id);

/** Starts the page server and the browser for this file; `pageDir` overrides the built page folder. */
export function usePages({ pageDir } = {}) {
  const env = {};
  before(async () => {
    await resetData();
    env.server = await servePages(typeof pageDir === 'function' ? await pageDir() : pageDir);
    env.browser = await launchBrowser();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}

/** A fresh teacher account whose profile carries the given module flags. */
export async function teacher({
  timer = false, picker = false, buzzer = false, groups = false, expectations = false, noiseMeter = false, timetable = false,
  prefix = 'page',
} = {}) {
  const account = await createTeacher(prefix);
  await sql(`update public.profiles set can_see_timer = $2, can_see_picker = $3, has_buzzer = $4,
    can_make_groups = $5, can_set_expectations = $6, can_use_noise_meter = $7, can_see_timetable = $8 where id = $1`,
  [account.id, timer, picker, buzzer, groups, expectations, noiseMeter, timetable]);
  return account;
}

/**
 * Opens dashboard.html signed in as `account` (or signed out when null) and waits until the
 * roster read and the last configuration read have answered.
 * Options: clock (install the fake clock first), route (a function given the page before loading),
 * wait (false: return as soon as the page has loaded).
 */
export async function openDashboard(env, account, { clock = false, route, wait = true } = {}) {
  const { context, page } = await openPage(env.browser);
  if (account) await storeSession(context, await sessionFor(account.email, account.password));
  if (clock) await installClock(page);
  if (route) await route(page);
  const requests = recordBackendRequests(page);
  await page.goto(env.server.url('dashboard.html'));
  if (account && wait) await dashboardLoaded(page);
  return { context, page, requests };
}

/** Resolves once the dashboard has applied the first answers of its start-up reads (it is no longer busy). */
export function dashboardLoaded(page) {
  return page.waitForFunction(() => document.querySelector('main')?.getAttribute('aria-busy') === null, null, { timeout: 20000 });
}

/** The ids of the cards currently shown. */
export function shownCards(page) {
  return page.evaluate((ids) => ids.filter((id) => getComputedStyle(document.getElementById(id)).display !== 'none'), CARDS);
}

/** A copy of the built page folder with some texts of one page replaced, for settings tests. */
export async function pageFolderWith(file, replacements) {
  const source = process.env.SLATEWISE_TEST_PAGE_DIR;
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'slatewise-pages-'));
  await fs.cp(source, dir, { recursive: true });
  let text = await fs.readFile(path.join(dir, file), 'utf8');
  for (const [from, to] of replacements) {
    if (!text.includes(from)) throw new Error(`${file} does not contain ${from}`);
    text = text.replaceAll(from, to);
  }
  await fs.writeFile(path.join(dir, file), text);
  return dir;
}

/** Holds matching requests until release() is called; `held` resolves when the first one arrives. */
export async function holdRequests(page, predicate) {
  let arrived;
  const held = new Promise((resolve) => { arrived = resolve; });
  let release;
  const released = new Promise((resolve) => { release = resolve; });
  let count = 0;
  await page.route((url) => url.href.startsWith(process.env.SLATEWISE_TEST_BACKEND_URL), async (route) => {
    const request = route.request();
    if (request.method() === 'OPTIONS' || !predicate(request) || count++ > 0) return route.fallback();
    arrived(request);
    await released;
    await route.continue();
  });
  return { held, release };
}

/** Polls `read` until it returns something that `done` accepts; returns the last value. */
export async function until(read, done, { timeout = 10000, interval = 50 } = {}) {
  const end = Date.now() + timeout;
  let value = await read();
  while (!done(value) && Date.now() < end) {
    await new Promise((r) => setTimeout(r, interval));
    value = await read();
  }
  return value;
}

/** Stops the page's fake clock a moment ahead of now: from then on time moves only by runFor. */
export async function pauseClock(page) {
  // Under load the page's time can pass the chosen moment before the pause reaches it: choose again.
  for (let attempt = 1; ; attempt++) {
    try {
      await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 250 * attempt);
      return;
    } catch (error) {
      if (attempt === 4 || !String(error).includes('fast-forward to the past')) throw error;
    }
  }
}
