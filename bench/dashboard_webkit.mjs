// The dashboard's start-up in the app's own engine, started as a teacher starts it: the shell's
// test build without a driver (a WebDriver session would add a second window, loading the same
// pages beside the measured one), one window whose stored session takes the sign-in page on to the
// dashboard, in a fresh process each run, so only what the app keeps on disk (its cache, its
// storage) carries over. The page reports its own timings through the test build's page script
// (SLATEWISE_TEST_PAGE_SCRIPT) to a listener here.
import { spawn } from 'node:child_process';
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { SESSION_STORAGE_KEY } from '../tests/support/browser.mjs';
import { CARD_IDS, CONFIG_TABLES, STARTUP_READS, callsOf, directRequests, startupMilestones, timeRequests } from './dashboard_requests.mjs';
import { withDisplay, withSessionBus } from './environment.mjs';

const ORIGIN = 'slatewise://localhost';
const SHELL = process.env.SLATEWISE_TEST_SHELL;

// Run in the dashboard once its last reads have answered. The cards are shown before the roster
// read is sent, so the last configuration answer ends the measured span.
function startupTimings(tables, cards, milestones) {
  const resources = performance.getEntriesByType('resource');
  return {
    page: Math.max(...tables.map((t) => resources.find((e) => new URL(e.name).pathname === `/rest/v1/${t}`).responseEnd)),
    cardsShown: cards.every((id) => document.getElementById(id).style.display === 'flex'),
    urls: resources.map((e) => e.name),
    milestones: milestones(),
  };
}

function startupDone(reads) {
  return reads.every((t) => performance.getEntriesByType('resource').some((e) => new URL(e.name).pathname === `/rest/v1/${t}`));
}

// The page script: on `pathname`, once ready() holds (polled), sends what measure() gives.
function pageScript(port, pathname, ready, measure) {
  return `if (location.pathname === ${JSON.stringify(pathname)}) {
    const send = (value) => fetch('http://127.0.0.1:${port}/', { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) });
    const poll = async () => {
      if (!(${ready})) { setTimeout(poll, 50); return; }
      try { send(await (${measure})); } catch (error) { send({ error: String(error) }); }
    };
    poll();
  }`;
}

/** Starts the shell in `home` with `script` in its pages; resolves with the first report, then ends the shell. */
async function runApp(home, script) {
  let answer;
  const reported = new Promise((resolve) => { answer = resolve; });
  const listener = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => { response.end(); answer(JSON.parse(body)); });
  });
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  const shell = spawn(SHELL, [], {
    env: { ...process.env, ...home.env, SLATEWISE_TEST_PAGE_SCRIPT: script(listener.address().port) },
    stdio: 'ignore',
  });
  const exited = new Promise((resolve) => shell.on('exit', resolve));
  let timer;
  try {
    const result = await Promise.race([
      reported,
      exited.then(() => { throw new Error('the app ended before its page reported'); }),
      new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('no report from the app within 30 s')), 30000); }),
    ]);
    if (result.error) throw new Error(result.error);
    return result;
  } finally {
    clearTimeout(timer);
    shell.kill('SIGTERM');
    await exited;
    listener.close();
  }
}

function newHome() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'slatewise-bench-home-'));
  return { home, env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') } };
}

const storeSession = (home, session) => runApp(home, (port) => pageScript(port, '/', 'true',
  `(localStorage.setItem(${JSON.stringify(SESSION_STORAGE_KEY)}, ${JSON.stringify(JSON.stringify(session))}), 'stored')`));

const appStart = (home) => runApp(home, (port) => pageScript(port, '/dashboard.html',
  `(${startupDone})(${JSON.stringify(STARTUP_READS)})`,
  `(${startupTimings})(${JSON.stringify(CONFIG_TABLES)}, ${JSON.stringify(CARD_IDS)}, ${startupMilestones})`))
  .then((timing) => {
    if (!timing.cardsShown) throw new Error('the dashboard started without showing every card');
    return timing;
  });

// The same requests from the sign-in page of a second home with no stored session, which stays
// there: a fresh process, so the same CORS preflights as the page's. Timed once the page is quiet.
const direct = (home, requests) => runApp(home, (port) => pageScript(port, '/',
  `document.readyState === 'complete' && performance.now() > 1000`,
  `(${timeRequests})(${JSON.stringify({ warmUrl: `${ORIGIN}/index.html`, requests })})`));

/** Runs the app start; returns { cases: [{ name, rows }], calls } (calls of every run). */
export function webkitRuns({ runs, account, session, libraryUrl }) {
  const requests = directRequests({ pageUrl: `${ORIGIN}/dashboard.html`, libraryUrl, session, userId: account.id });
  return withDisplay(() => withSessionBus(async () => {
    const teacher = newHome();
    const other = newHome();
    try {
      await storeSession(teacher, session);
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
