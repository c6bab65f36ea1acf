// The dashboard's start-up in the app's own engine: the shell's automation build, started as a
// teacher starts the app (the stored session takes the sign-in page on to the dashboard), in a
// fresh process each run, so only what the app keeps on disk (its cache, its storage) carries over.
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SESSION_STORAGE_KEY } from '../tests/support/browser.mjs';
import { startSession } from '../tests/support/webdriver.mjs';
import { CARD_IDS, CONFIG_TABLES, STARTUP_READS, callsOf, directRequests, startupMilestones, timeRequests } from './dashboard_requests.mjs';
import { withDisplay, withSessionBus } from './environment.mjs';

const ORIGIN = 'slatewise://localhost';

// Polled a few times a second: the dashboard is up and its last reads have answered.
const STARTED = `return location.pathname === '/dashboard.html'
  && arguments[0].every((t) => performance.getEntriesByType('resource').some((e) => new URL(e.name).pathname === '/rest/v1/' + t))`;

// Read once it has started. The cards are shown before the roster read is sent, so the last
// configuration answer ends the measured span.
const TIMINGS = `const [tables, cards] = arguments;
  const resources = performance.getEntriesByType('resource');
  return {
    page: Math.max(...tables.map((t) => resources.find((e) => new URL(e.name).pathname === '/rest/v1/' + t).responseEnd)),
    cardsShown: cards.every((id) => document.getElementById(id).style.display === 'flex'),
    urls: resources.map((e) => e.name),
    milestones: (${startupMilestones})(),
  };`;

function newHome() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'slatewise-bench-home-'));
  return { home, env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') } };
}

async function withApp(home, work) {
  const app = await startSession({ env: home.env, pageLoadStrategy: 'none' });
  try {
    return await work(app);
  } finally {
    await app.close();
  }
}

const appStart = (home) => withApp(home, async (app) => {
  await app.waitFor(STARTED, { timeoutMs: 20000, intervalMs: 250 }, STARTUP_READS);
  const timing = await app.execute(TIMINGS, CONFIG_TABLES, CARD_IDS);
  if (!timing.cardsShown) throw new Error('the dashboard started without showing every card');
  return timing;
});

// The same requests from the sign-in page of a second home with no stored session, which sends
// nothing to the backend: a fresh process, so the same CORS preflights as the page's.
const direct = (home, requests) => withApp(home, async (app) => {
  await app.waitFor('return location.protocol === "slatewise:" && document.readyState === "complete"', { timeoutMs: 20000 });
  const result = await app.executeAsync(
    `const done = arguments[arguments.length - 1];
     (${timeRequests})(arguments[0]).then(done, (error) => done({ error: String(error) }));`,
    { warmUrl: `${ORIGIN}/index.html`, requests });
  if (result.error) throw new Error(result.error);
  return result;
});

/** Runs the app start; returns { cases: [{ name, rows }], calls } (calls of every run). */
export function webkitRuns({ runs, account, session, libraryUrl }) {
  const requests = directRequests({ pageUrl: `${ORIGIN}/dashboard.html`, libraryUrl, session, userId: account.id });
  return withDisplay(() => withSessionBus(async () => {
    const teacher = newHome();
    const other = newHome();
    try {
      await withApp(teacher, async (app) => {
        await app.waitFor('return location.protocol === "slatewise:" && document.readyState === "complete"', { timeoutMs: 20000 });
        await app.execute('localStorage.setItem(arguments[0], arguments[1])', SESSION_STORAGE_KEY, JSON.stringify(session));
      });
      // Once uncounted: fills both homes' caches with the library, as every start after the first finds it.
      await appStart(teacher);
      await direct(other, requests);
      const rows = [];
      const calls = [];
      for (let i = 0; i < runs; i++) {
        const timing = await appStart(teacher);
        calls.push(callsOf(timing.urls));
        rows.push({ page: timing.page, milestones: timing.milestones, parts: await direct(other, requests) });
      }
      return { cases: [{ name: 'WebKit, the app started (library from its disk cache)', rows }], calls };
    } finally {
      rmSync(teacher.home, { recursive: true, force: true });
      rmSync(other.home, { recursive: true, force: true });
    }
  }));
}
