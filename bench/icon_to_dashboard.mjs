// From a click on the icon to a working dashboard, for a teacher signed in before: process start
// until every card is shown and filled (the dashboard's start-up done, the next frame drawn), with
// the session kept in the web view's storage. The shell on each backend given, against Chromium in
// app mode showing the same pages from a server on loopback, alternated in one run, with the
// backend on loopback and a round trip away (a relay holding each request and answer for half
// of it; the loopback case goes through the same relay with no delay).
//
// Each candidate keeps one profile over the run (its storage with the session, its caches), as a
// teacher's computer does, and starts once uncounted. Each gets a session of its own, so that one
// refreshing its token cannot end another's. The page reports the moment itself (the shell's test
// page script; a script the page server adds to Chromium's copy of the dashboard).
// "The app's own work" is the span with the backend on loopback, where the network takes next to
// nothing; the round trips on the critical path are the rest of the span a round trip away. The CPU
// time of all the processes until then is printed too: a busy machine inflates it far less.
//
// Starts the backend the SLATEWISE_TEST_* environment names (--start-backend, required) on ports of
// its own; the shell is pointed at it through a service settings file (SLATEWISE_TEST_BACKEND_SETTINGS).
// --frames DIR keeps what the screen showed every 40 ms of each candidate's uncounted first start
// (DIR/NAME-MS.xwd, X window dumps), to look at the first screen a teacher sees.
// Usage: node bench/icon_to_dashboard.mjs --start-backend --shell NAME=PATH [--shell NAME=PATH] [--runs N] [--rtt 0,50] [--frames DIR]
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import http from 'node:http';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { loadAverage as load } from './figures.mjs';
import { parseArgs } from 'node:util';
import { createServer } from 'node:net';
import { withDisplay, withSessionBus } from './environment.mjs';
import { startRelay } from './relay.mjs';

function freePort() {
  return new Promise((done) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// Ports of its own, so that other benchmarks on the machine's fixed ones do not matter: the relay
// takes the pages' service address (the shell is given it in a settings file, Chromium's copy of
// the pages names it), the backend sits behind it, and Chromium's pages get an origin it admits.
const RELAY_PORT = await freePort();
process.env.SLATEWISE_TEST_BACKEND_URL = `http://127.0.0.1:${RELAY_PORT}`;
process.env.SLATEWISE_TEST_BACKEND_PORT = String(await freePort());
process.env.SLATEWISE_TEST_PAGE_PORT = String(await freePort());
const { BACKEND_URL, KEY, sql } = await import('../tests/support/backend.mjs');
const { PAGE_ORIGIN, PAGE_PORT, SESSION_STORAGE_KEY, sessionFor } = await import('../tests/support/browser.mjs');
const { CARD_IDS, median, seed } = await import('./dashboard_requests.mjs');

const { values: options } = parseArgs({
  options: {
    shell: { type: 'string', multiple: true, default: [] },
    runs: { type: 'string', default: '7' },
    rtt: { type: 'string', default: process.env.SLATEWISE_BENCH_RTT ? `0,${process.env.SLATEWISE_BENCH_RTT}` : '0,50' },
    frames: { type: 'string' },
    'start-backend': { type: 'boolean', default: false },
  },
});
const RUNS = Number(options.runs);
const RTTS = options.rtt.split(',').map(Number);
if (!RTTS.every((r) => r >= 0)) throw new Error(`--rtt takes milliseconds, not "${options.rtt}"`);
const PAGE_DIR = process.env.SLATEWISE_TEST_PAGE_DIR;
const FIXTURE = fileURLToPath(new URL('../tests/support/backend-fixture.sh', import.meta.url));
const TARGET_VS_CHROMIUM = 0.5;
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const shells = options.shell.map((entry) => {
  const [name, binary] = entry.split('=');
  if (!binary) throw new Error(`--shell takes NAME=PATH, not "${entry}"`);
  return { name, binary };
});
if (shells.length === 0) throw new Error('name at least one --shell NAME=PATH');
if (!PAGE_DIR) throw new Error('SLATEWISE_TEST_PAGE_DIR names the page folder Chromium is served');

// ---------- what the page reports ----------

// Runs in every page of both engines; on the dashboard, reports once every card is shown and the
// start-up is done, at the next frame: that moment, the navigation's start, and the notice's text.
function watchScript(reportUrl) {
  return `(() => {
  if (location.pathname === '/' || location.pathname === '/index.html') sessionStorage.setItem('bench-sign-in', String(performance.timeOrigin));
  if (location.pathname !== '/dashboard.html') return;
  const ids = ${JSON.stringify(CARD_IDS)};
  const main = document.querySelector('main');
  const ready = () => !main.hasAttribute('aria-busy') && ids.every((id) => document.getElementById(id)?.style.display === 'flex');
  let sent = false;
  const check = () => {
    if (sent || !ready()) return;
    sent = true;
    requestAnimationFrame(() => {
      const at = performance.timeOrigin + performance.now();
      const signIn = Number(sessionStorage.getItem('bench-sign-in'));
      const body = JSON.stringify({ at, navigation: performance.timeOrigin, signIn, notice: document.getElementById('broadcast-ticker').textContent });
      fetch(${JSON.stringify(reportUrl)}, { method: 'POST', mode: 'no-cors', body });
    });
  };
  new MutationObserver(check).observe(main, { attributes: true, subtree: true, attributeFilter: ['style', 'aria-busy'] });
  check();
})();`;
}

// Takes the page's reports; next() resolves with the following one.
async function reportListener() {
  const waiting = [];
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => { response.end(); waiting.shift()?.(JSON.parse(body)); });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    next: () => new Promise((resolve) => waiting.push(resolve)),
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// ---------- Chromium's page server ----------

const CONTENT_TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8', '.mp3': 'audio/mpeg' };

// The page folder on the origin the backend admits, naming the relay as the service. The dashboard
// gets the watch script; "/seed" stores a session, then reports. Every answer may be cached for a day, as an
// installed web app's would be.
async function servePages(watch, seedScript) {
  const root = path.resolve(PAGE_DIR);
  const server = http.createServer(async (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, PAGE_ORIGIN).pathname);
    if (pathname === '/seed') {
      res.writeHead(200, { 'Content-Type': 'text/html' }).end(`<!DOCTYPE html><title>seed</title><script>${seedScript()}</script>`);
      return;
    }
    if (pathname === '/js/backend.js') {
      res.writeHead(200, { 'Content-Type': CONTENT_TYPES['.js'] })
        .end(`export const SUPABASE_URL = ${JSON.stringify(BACKEND_URL)};\nexport const SUPABASE_KEY = ${JSON.stringify(KEY)};\n`);
      return;
    }
    const file = path.resolve(root, '.' + (pathname === '/' ? '/index.html' : pathname));
    if (!file.startsWith(root + path.sep)) { res.writeHead(404).end(); return; }
    try {
      let body = await fs.readFile(file);
      // Where the shell adds its page script: at the end of the document.
      if (pathname === '/dashboard.html' || pathname === '/index.html') body = Buffer.from(String(body).replace('</body>', `<script>${watch}</script></body>`));
      res.writeHead(200, { 'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream', 'Cache-Control': 'max-age=86400' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(PAGE_PORT, '127.0.0.1', resolve));
  return () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); });
}

// ---------- processes ----------

function descendants(root) {
  const parent = new Map();
  for (const entry of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone meanwhile */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i) for (const [pid, ppid] of parent) if (ppid === tree[i]) tree.push(pid);
  return tree;
}

// User plus system time (ms) of the processes and of their children already reaped.
function cpuMs(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += ((Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14])) * 1000) / TICKS;
    } catch { /* gone meanwhile */ }
  }
  return sum;
}

async function stopTree(child) {
  const pids = descendants(child.pid).reverse();
  for (const pid of pids) try { process.kill(pid, 'SIGTERM'); } catch { /* gone */ }
  const end = Date.now() + 5000;
  while (Date.now() < end && pids.some((pid) => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z '))) await sleep(50);
  for (const pid of pids) try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
}

function newHome(name) {
  const home = mkdtempSync(path.join(os.tmpdir(), `slatewise-icon-${name}-`));
  return {
    home,
    env: {
      ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
      XDG_CONFIG_HOME: path.join(home, 'config'), NO_AT_BRIDGE: '1', GTK_A11Y: 'none',
    },
  };
}

const now = () => performance.timeOrigin + performance.now();

// ---------- candidates ----------

function shellCandidate({ name, binary }, listener) {
  const home = newHome(name);
  const settings = path.join(home.home, 'backend.conf');
  writeFileSync(settings, `service_url = ${BACKEND_URL}\npublishable_key = ${KEY}\n`);
  const env = { ...home.env, SLATEWISE_TEST_BACKEND_SETTINGS: settings };
  const start = (script) => spawn(binary, [], { env: { ...env, SLATEWISE_TEST_PAGE_SCRIPT: script }, stdio: 'ignore' });
  return {
    label: `slatewise ${name}`,
    home,
    async seed(session) {
      // Stored on the sign-in page; the dashboard it leads to says so (a report sent while the sign-in page is left may be lost).
      const app = start(`if (!localStorage.getItem(${JSON.stringify(SESSION_STORAGE_KEY)})) localStorage.setItem(${JSON.stringify(SESSION_STORAGE_KEY)}, ${JSON.stringify(JSON.stringify(session))});
        if (location.pathname === '/dashboard.html') fetch(${JSON.stringify(listener.url)}, { method: 'POST', mode: 'no-cors', body: '{"stored":true}' });`);
      await withTimeout(listener.next(), `${name} did not store the session`);
      await sleep(500);
      await stopTree(app);
    },
    start: () => start(watchScript(listener.url)),
  };
}

function chromiumCandidate(listener) {
  const home = newHome('chromium');
  const start = (url) => {
    const flags = [`--app=${url}`, `--user-data-dir=${path.join(home.home, 'chromium')}`, '--no-first-run',
      '--no-default-browser-check', '--password-store=basic', '--window-size=800,600',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'];
    if (process.getuid?.() === 0) flags.push('--no-sandbox');  // Chromium refuses to run as root otherwise
    return spawn('chromium', flags, { env: home.env, stdio: 'ignore' });
  };
  return {
    label: 'chromium --app',
    home,
    session: null,
    async seed() {
      const browser = start(`${PAGE_ORIGIN}/seed`);
      await withTimeout(listener.next(), 'chromium did not store the session');
      // Chromium writes local storage to disk lazily, and on a clean exit of its main process.
      await sleep(1500);
      const exited = new Promise((resolve) => browser.on('exit', resolve));
      browser.kill('SIGTERM');
      await withTimeout(exited, 'chromium did not exit', 10000).catch(() => {});
      await stopTree(browser);
    },
    start: () => start(`${PAGE_ORIGIN}/index.html`),
  };
}

async function withTimeout(promise, message, ms = 30000) {
  let timer;
  try {
    return await Promise.race([promise, new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(message)), ms); })]);
  } finally {
    clearTimeout(timer);
  }
}

// Takes the screen's picture (an X window dump) every 40 ms until the returned function is called.
function filmScreen(dir, name, started) {
  let filming = true;
  (async () => {
    while (filming) {
      const at = now() - started;
      const file = path.join(dir, `${name}-${String(Math.round(at)).padStart(5, '0')}.xwd`);
      try { execFileSync('xwd', ['-root', '-silent', '-out', file]); } catch { /* display busy */ }
      await sleep(40);
    }
  })();
  return () => { filming = false; };
}

async function measure(candidate, listener, film = false) {
  const report = listener.next();
  const started = now();
  const child = candidate.start();
  const stopFilm = film ? filmScreen(options.frames, candidate.label.replace(/\W+/g, '-'), started) : null;
  const exited = new Promise((resolve) => child.on('exit', resolve));
  try {
    const r = await withTimeout(Promise.race([report, exited.then(() => { throw new Error(`${candidate.label} ended before the dashboard`); })]),
      `${candidate.label}: no working dashboard within 30 s`);
    const cpu = cpuMs(descendants(child.pid));
    if (r.notice !== 'Assembly at nine') throw new Error(`${candidate.label}: the dashboard started without the service ("${r.notice}")`);
    return { span: r.at - started, toDashboard: r.navigation - started, signInPage: r.navigation - r.signIn, dashboard: r.at - r.navigation, cpu };
  } finally {
    if (stopFilm) { await sleep(300); stopFilm(); }
    await stopTree(child);
  }
}

// ---------- report ----------

const fmt = (v) => `${v.toFixed(0).padStart(5)} ms`;

function report(names, labels, results) {
  for (const rtt of RTTS) {
    console.log(`\nbackend ${rtt ? `${rtt} ms away` : 'on loopback'}: process start to every card shown and filled, median of ${RUNS} (slowest; until the dashboard's navigation started)`);
    for (const n of names) {
      const rows = results[rtt][n];
      console.log(`  ${labels[n].padEnd(20)} ${fmt(median(rows.map((r) => r.span)))} (${fmt(Math.max(...rows.map((r) => r.span)))}; ${fmt(median(rows.map((r) => r.toDashboard)))})`);
    }
    console.log(`  CPU time of all the processes until then (user + system, median): ${names.map((n) => `${labels[n]} ${fmt(median(results[rtt][n].map((r) => r.cpu)))}`).join(', ')}`);
    console.log(`  the sign-in page, its navigation to the dashboard's (median): ${names.map((n) => `${labels[n]} ${fmt(median(results[rtt][n].map((r) => r.signInPage)))}`).join(', ')}`);
    console.log(`  the dashboard, its navigation to working (median): ${names.map((n) => `${labels[n]} ${fmt(median(results[rtt][n].map((r) => r.dashboard)))}`).join(', ')}`);
    const chromium = median(results[rtt].chromium.map((r) => r.span));
    for (const n of names.filter((x) => x !== 'chromium')) {
      const ratio = median(results[rtt][n].map((r) => r.span)) / chromium;
      const pairs = median(results[rtt][n].map((r, i) => r.span / results[rtt].chromium[i].span));
      console.log(`  ${labels[n]} against chromium --app: ${ratio.toFixed(2)}x (per-run pairs ${pairs.toFixed(2)}x)   target <= ${TARGET_VS_CHROMIUM}x: ${ratio <= TARGET_VS_CHROMIUM ? 'met' : 'NOT met'}`);
    }
  }
  if (RTTS.includes(0) && RTTS.some((r) => r > 0)) {
    console.log('\nthe app\'s own work: the span on loopback; the network\'s share a round trip away: that span less the loopback span');
    for (const n of names) {
      const local = median(results[0][n].map((r) => r.span));
      const far = RTTS.filter((r) => r > 0).map((r) => `${r} ms away ${fmt(median(results[r][n].map((x) => x.span)) - local)} (${((median(results[r][n].map((x) => x.span)) - local) / r).toFixed(1)} round trips)`);
      console.log(`  ${labels[n].padEnd(20)} own work ${fmt(local)}; network ${far.join(', ')}`);
    }
  }
}

async function main() {
  const account = await seed();
  // Every card of the list, Now and Next too.
  await sql('update public.profiles set can_see_timetable = true where id = $1', [account.id]);
  const listener = await reportListener();
  const candidates = Object.fromEntries(shells.map((s) => [s.name, shellCandidate(s, listener)]));
  candidates.chromium = chromiumCandidate(listener);
  const names = Object.keys(candidates);
  const labels = Object.fromEntries(names.map((n) => [n, candidates[n].label]));
  // A session each: one refreshing its token must not end another's.
  const sessions = {};
  for (const n of names) sessions[n] = await sessionFor(account.email, account.password);
  const stopPages = await servePages(watchScript(listener.url), () => `localStorage.setItem(${JSON.stringify(SESSION_STORAGE_KEY)}, ${JSON.stringify(JSON.stringify(sessions.chromium))});
    fetch(${JSON.stringify(listener.url)}, { method: 'POST', mode: 'no-cors', body: '{"stored":true}' });`);
  const results = Object.fromEntries(RTTS.map((rtt) => [rtt, Object.fromEntries(names.map((n) => [n, []]))]));
  try {
    for (const n of names) await candidates[n].seed(sessions[n]);
    setRtt(Math.max(...RTTS));
    // Uncounted: caches and the backend warm; filmed when asked, as filming slows the start.
    for (const n of names) await measure(candidates[n], listener, Boolean(options.frames));
    console.log(`${RUNS} runs, backend ${BACKEND_URL}, display ${process.env.DISPLAY}; load average (1, 5, 15 min) before: ${load()}`);
    for (let run = 0; run < RUNS; run++) {
      const order = names.map((_, i) => names[(i + run) % names.length]);  // rotate who goes first
      for (const rtt of RTTS) {
        setRtt(rtt);
        for (const n of order) results[rtt][n].push(await measure(candidates[n], listener));
      }
      console.log(`run ${run + 1}: ${RTTS.map((rtt) => `${rtt} ms: ${names.map((n) => `${n} ${results[rtt][n][run].span.toFixed(0)}`).join(' ')}`).join('; ')}`);
    }
    console.log(`load average (1, 5, 15 min) after: ${load()}`);
    report(names, labels, results);
  } finally {
    await stopPages();
    await listener.close();
    for (const n of names) rmSync(candidates[n].home.home, { recursive: true, force: true });
  }
}

// The relay's delay, changed between runs.
let relayRtt = 0;
const setRtt = (rtt) => { relayRtt = rtt; };

if (!options['start-backend']) throw new Error('--start-backend is needed: the backend listens on a port of this run');
execFileSync(FIXTURE, ['start'], { stdio: 'inherit' });
let stopRelay = null;
try {
  stopRelay = await startRelay(RELAY_PORT, Number(process.env.SLATEWISE_TEST_BACKEND_PORT), () => relayRtt);
  await withDisplay(() => withSessionBus(main));
} finally {
  await stopRelay?.();
  execFileSync(FIXTURE, ['stop'], { stdio: 'inherit' });
}
