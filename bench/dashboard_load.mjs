// Dashboard start-up against the local backend, in headless Chromium.
//
// For each run: open dashboard.html signed in (fresh browser context, nothing cached) and take the
// time from navigation start until all five cards show and the three configuration reads are done.
// In the same run, send the very same requests (the page, the client library file, getUser, the
// profile, roster and three configuration reads) one after another from a blank page of the same
// origin and add up their latencies. Prints both, their ratio (target at most 1.3), and checks that the
// start-up made exactly those backend calls.
//
// Talks to the backend the SLATEWISE_TEST_* environment names (see tests/support/backend.mjs);
// with --start-backend it starts that backend for the run (tests/support/backend-fixture.sh) and stops it after.
// --rtt MS puts a relay in front of the backend that holds every request and every answer for half
// that time, as a school's hosted backend sits a network round trip away (loopback has none, which
// leaves the page's own work as nearly the whole start-up); it needs --start-backend.
// Usage: node bench/dashboard_load.mjs [--runs N] [--start-backend] [--rtt MS]
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { createTeacher, sql, KEY, BACKEND_URL } from '../tests/support/backend.mjs';
import { servePages, launchBrowser, sessionFor, storeSession, PAGE_ORIGIN } from '../tests/support/browser.mjs';

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '15' },
    'start-backend': { type: 'boolean', default: false },
    rtt: { type: 'string', default: process.env.SLATEWISE_BENCH_RTT || '0' },
  },
});
const RUNS = Number(options.runs);
const FIXTURE = fileURLToPath(new URL('../tests/support/backend-fixture.sh', import.meta.url));
const TARGET = 1.3;
const CONFIG_TABLES = ['announcements', 'custom_audio', 'teacher_notes'];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function seed() {
  const account = await createTeacher('bench');
  await sql('update public.profiles set can_see_timer = true, can_see_picker = true, has_buzzer = true where id = $1', [account.id]);
  await sql(`insert into public.announcements (id, message) values (1, 'Assembly at nine') on conflict (id) do nothing`);
  await sql(`insert into public.custom_audio (id, buzzer_url, message_url) values (1, 'buzzer_hit.mp3', 'message.mp3') on conflict (id) do nothing`);
  await sql(`insert into public.teacher_notes (id, note_text) values (1, 'Projector bulb is weak') on conflict (id) do nothing`);
  await sql(`insert into public.rosters (class_id, student_names) values ('8a', 'Ann\nBo\nCy') on conflict (class_id) do nothing`);
  return account;
}

// The page's view of its start-up: when the last card showed, and when each backend answer ended.
const WATCH_CARDS = () => {
  const ids = ['timer-card', 'picker-card', 'shush-card', 'mood-card', 'notes-card'];
  window.addEventListener('DOMContentLoaded', () => {
    new MutationObserver(() => {
      if (!window.cardsShownAt && ids.every((id) => document.getElementById(id).style.display === 'flex')) {
        window.cardsShownAt = performance.now();
      }
    }).observe(document.querySelector('.container'), { attributes: true, subtree: true, attributeFilter: ['style'] });
  });
};

async function measurePage(context, server) {
  const page = await context.newPage();
  const calls = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(BACKEND_URL) || r.method() === 'OPTIONS') return;
    const u = new URL(r.url());
    calls.push(`${r.method()} ${u.pathname}${decodeURIComponent(u.search)}`);
  });
  await page.goto(server.url('dashboard.html'));
  const timing = await page.waitForFunction((tables) => {
    const ends = tables.map((t) => performance.getEntriesByType('resource')
      .find((e) => new URL(e.name).pathname === `/rest/v1/${t}`)?.responseEnd);
    if (!window.cardsShownAt || ends.some((e) => !e)) return null;
    // Where the time goes, from navigation start.
    const nav = performance.getEntriesByType('navigation')[0];
    const resource = (part) => performance.getEntriesByType('resource').find((e) => e.name.includes(part));
    const milestones = {
      html: nav.responseEnd,
      libStart: resource('/lib/').startTime,
      libEnd: resource('/lib/').responseEnd,
      scriptsRun: nav.domContentLoadedEventStart,
      userStart: resource('/auth/v1/user').startTime,
      userEnd: resource('/auth/v1/user').responseEnd,
      profileEnd: resource('/rest/v1/profiles').responseEnd,
    };
    return { cards: window.cardsShownAt, config: Math.max(...ends), milestones };
  }, CONFIG_TABLES, { timeout: 20000 }).then((h) => h.jsonValue());
  await page.waitForTimeout(200); // let anything late show up in the call list
  await page.close();
  return { ms: Math.max(timing.cards, timing.config), cards: timing.cards, config: timing.config, milestones: timing.milestones, calls };
}

// The same requests, one after another, from a blank page on the pages' origin (same CORS path,
// so the same preflights): the page document, the library, then the backend calls.
async function measureDirect(context, session, libraryUrl, userId, pageUrl) {
  const page = await context.newPage();
  // Any document of the pages' origin will do: a path the page server does not have.
  await page.goto(`${PAGE_ORIGIN}/no-such-page`);
  const latencies = await page.evaluate(async ({ base, key, token, libraryUrl, userId, pageUrl }) => {
    const auth = { apikey: key, Authorization: `Bearer ${token}`, 'X-Client-Info': 'supabase-js-web/2.39.7' };
    const single = { ...auth, 'Accept-Profile': 'public', Accept: 'application/vnd.pgrst.object+json' };
    const requests = [
      [pageUrl, {}],
      [libraryUrl, { mode: 'cors' }],
      [`${base}/auth/v1/user`, { headers: auth }],
      [`${base}/rest/v1/profiles?select=*&id=eq.${userId}`, { headers: single }],
      [`${base}/rest/v1/rosters?select=student_names&class_id=eq.8a`, { headers: single }],
      [`${base}/rest/v1/announcements?select=message&id=eq.1`, { headers: single }],
      [`${base}/rest/v1/custom_audio?select=*&id=eq.1`, { headers: single }],
      [`${base}/rest/v1/teacher_notes?select=note_text&id=eq.1`, { headers: single }],
    ];
    const out = [];
    for (const [url, init] of requests) {
      const start = performance.now();
      const response = await fetch(url, init).catch((error) => { throw new Error(`${url}: ${error.message}`); });
      await response.arrayBuffer();
      if (!response.ok) throw new Error(`${url}: ${response.status}`);
      out.push(performance.now() - start);
    }
    return out;
  }, { base: BACKEND_URL, key: KEY, token: session.access_token, libraryUrl, userId, pageUrl });
  await page.close();
  return latencies;
}

async function main() {
  const account = await seed();
  const session = await sessionFor(account.email, account.password);
  const server = await servePages();
  const browser = await launchBrowser();
  const html = await (await fetch(server.url('dashboard.html'))).text();
  const libraryUrl = html.match(/<script src="([^"]+)" integrity=/)[1];

  const expected = [
    `GET ${new URL(libraryUrl).pathname}`,
    'GET /auth/v1/user',
    `GET /rest/v1/profiles?select=*&id=eq.${account.id}`,
    'GET /rest/v1/rosters?select=student_names&class_id=eq.8a',
    'GET /rest/v1/announcements?select=message&id=eq.1',
    'GET /rest/v1/custom_audio?select=*&id=eq.1',
    'GET /rest/v1/teacher_notes?select=note_text&id=eq.1',
  ].sort();

  const newContext = async () => {
    const context = await browser.newContext();
    await storeSession(context, session);
    await context.addInitScript(WATCH_CARDS);
    return context;
  };
  // One run: the dashboard, then the same requests directly. Cold runs measure the direct requests
  // in a fresh context of their own, so they pay the same downloads and CORS preflights as the page.
  const run = async (context, directContext = context) => {
    const page = await measurePage(context, server);
    const direct = await measureDirect(directContext, session, libraryUrl, account.id, server.url('dashboard.html'));
    const calls = [...page.calls].sort();
    if (JSON.stringify(calls) !== JSON.stringify(expected)) wrongCalls = calls;
    return { page: page.ms, cards: page.cards, config: page.config, milestones: page.milestones, direct: direct.reduce((a, b) => a + b, 0), parts: direct };
  };

  const cold = [];
  const warm = [];
  let wrongCalls = null;
  try {
    const first = await newContext(); // warms the engine and the backend once
    await measurePage(first, server);
    await first.close();
    // Cold: a fresh context each run, so nothing is cached (library, compiled code, CORS preflights).
    for (let i = 0; i < RUNS; i++) {
      const context = await newContext();
      const directContext = await browser.newContext();
      cold.push(await run(context, directContext));
      await Promise.all([context.close(), directContext.close()]);
    }
    // Warm: one context for all runs, like the app's web view, whose cache persists from start to start.
    const context = await newContext();
    await measurePage(context, server);
    for (let i = 0; i < RUNS; i++) warm.push(await run(context));
    await context.close();
  } finally {
    await browser.close();
    await server.close();
  }

  const fmt = (v) => v.toFixed(1).padStart(7);
  for (const [name, rows] of [['cold (nothing cached)', cold], ['warm (cache kept, as in the app)', warm]]) {
    console.log(`dashboard start-up, ${name}, ${RUNS} runs (ms)`);
    console.log('  run    page   cards  config  direct  ratio   direct parts: html lib user profile roster notice audio note');
    rows.forEach((r, i) => console.log(`  ${String(i + 1).padStart(3)} ${fmt(r.page)} ${fmt(r.cards)} ${fmt(r.config)} ${fmt(r.direct)} ${(r.page / r.direct).toFixed(2).padStart(6)}   ${r.parts.map((p) => p.toFixed(1)).join(' ')}`));
    const pageMedian = median(rows.map((r) => r.page));
    const directMedian = median(rows.map((r) => r.direct));
    const ratio = pageMedian / directMedian;
    const steps = Object.keys(rows[0].milestones);
    console.log(`  medians from navigation start: ${steps.map((k) => `${k} ${median(rows.map((r) => r.milestones[k])).toFixed(0)}`).join(', ')}`
      + `, cards ${median(rows.map((r) => r.cards)).toFixed(0)}, config ${median(rows.map((r) => r.config)).toFixed(0)}`);
    console.log(`  ${name}: median page ${pageMedian.toFixed(1)} ms, median sum of direct latencies ${directMedian.toFixed(1)} ms, ratio ${ratio.toFixed(2)} (target <= ${TARGET})\n`);
  }
  console.log(`backend calls at start-up: ${wrongCalls ? 'UNEXPECTED ' + JSON.stringify(wrongCalls) : 'exactly the expected ' + expected.length}`);
  process.exitCode = wrongCalls ? 1 : 0;
}

// Forwards the pages' backend address to the backend on another port, half the round trip each way.
async function startRelay(listenPort, backendPort, rtt) {
  const agent = new http.Agent({ keepAlive: true });
  const server = http.createServer(async (req, res) => {
    const body = [];
    for await (const chunk of req) body.push(chunk);
    await sleep(rtt / 2);
    const upstream = http.request({ host: '127.0.0.1', port: backendPort, method: req.method, path: req.url, headers: req.headers, agent },
      async (answer) => {
        const bytes = [];
        for await (const chunk of answer) bytes.push(chunk);
        await sleep(rtt / 2);
        res.writeHead(answer.statusCode, answer.headers);
        res.end(Buffer.concat(bytes));
      });
    upstream.on('error', (error) => { res.writeHead(502); res.end(String(error)); });
    upstream.end(Buffer.concat(body));
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(listenPort, '127.0.0.1', resolve));
  return () => new Promise((resolve) => { agent.destroy(); server.closeAllConnections(); server.close(resolve); });
}

const RTT = Number(options.rtt);
if (!(RTT >= 0)) throw new Error(`--rtt takes milliseconds, not "${options.rtt}"`);
if (RTT > 0 && !options['start-backend']) throw new Error('--rtt needs --start-backend: the relay takes the backend\'s address');
const pagesPort = Number(new URL(BACKEND_URL).port);
// With a relay the backend itself listens one port up.
const fixtureEnv = { ...process.env, ...(RTT > 0 ? { SLATEWISE_TEST_BACKEND_PORT: String(pagesPort + 1) } : {}) };
if (options['start-backend']) execFileSync(FIXTURE, ['start'], { stdio: 'inherit', env: fixtureEnv });
let stopRelay = null;
try {
  if (RTT > 0) {
    stopRelay = await startRelay(pagesPort, pagesPort + 1, RTT);
    console.log(`backend behind a relay adding a ${RTT} ms round trip to every request`);
  }
  await main();
} finally {
  await stopRelay?.();
  if (options['start-backend']) execFileSync(FIXTURE, ['stop'], { stdio: 'inherit', env: fixtureEnv });
}
