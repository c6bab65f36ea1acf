// Cold start and memory of the shell, measured alternately in one run against
// (i) a bare WebKitGTK window with default settings and (ii) Chromium in app
// mode, all loading the same sign-in page; then the stripped size of the program.
//
//   node startup.mjs [--shell-gtk4 <probe> --bare-gtk4 <bare_window_gtk4>]
//        [--shell-gtk3 <probe> --bare-gtk3 <bare_window>]
//        --pages <prepared page folder> --program <slatewise> [--runs 10]
//
// Start: process start to the page's load event (WebKit: WEBKIT_LOAD_FINISHED,
// printed by the probe build and the bare window; Chromium: performance.timing.loadEventEnd
// read over its debugging port). CPU: user and system time of the process and all its
// descendants when the page has loaded, which a busy machine inflates far less than
// the start. Memory: summed PSS of the same processes, 3 s after load. Each run gets
// a fresh home (cold caches, empty storage). Without DISPLAY an Xvfb of its own is started.
// The GTK 4 shell draws with GTK's cairo renderer, so its bare window runs twice: with
// GTK's default (GL) renderer, and with the cairo renderer like the shell. Every series
// starts once unmeasured before the measured runs.
// Prints medians, min/max (the slowest start), the per-pair ratios beside their
// targets with a verdict, and the load average before and after; nothing exits with failure.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { alternate, median } from './figures.mjs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import WebSocket from 'ws'; // Node 18 (Debian 12) has no WebSocket of its own
import { withDisplay, withSessionBus } from './environment.mjs';
import { cpuMs, descendants, probeLoad, pssKiB, stopTree } from './processes.mjs';

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, arg, i, all) => (arg.startsWith('--') ? [...pairs, [arg.slice(2), all[i + 1]]] : pairs), []),
);
const runs = Number(args.runs ?? 10);
const pageUrl = `file://${resolve(args.pages, 'index.html')}`;
const settleMs = 3000;

// ---------- processes ----------

function freePort() {
  return new Promise((done) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

async function chromiumLoad(port) {
  let target;
  while (!target) {
    try {
      const list = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
      target = list.find((t) => t.type === 'page' && t.url.startsWith('file:'));
    } catch {
      // not listening yet
    }
    if (!target) await sleep(20);
  }
  const socket = new WebSocket(target.webSocketDebuggerUrl);
  await new Promise((done) => socket.addEventListener('open', done, { once: true }));
  let id = 0;
  const evaluate = (expression) =>
    new Promise((done) => {
      const mine = ++id;
      const listener = (event) => {
        const message = JSON.parse(event.data);
        if (message.id !== mine) return;
        socket.removeEventListener('message', listener);
        done(message.result?.result?.value);
      };
      socket.addEventListener('message', listener);
      socket.send(JSON.stringify({ id: mine, method: 'Runtime.evaluate', params: { expression, returnByValue: true } }));
    });
  let loaded = 0;
  while (!loaded) {
    loaded = await evaluate('performance.timing.loadEventEnd');
    if (!loaded) await sleep(20);
  }
  socket.close();
  return loaded;
}

// ---------- candidates ----------

const isRoot = process.getuid?.() === 0;
// Per backend given: the shell and the bare window of its own toolkit.
const backends = ['gtk4', 'gtk3'].filter((b) => args[`shell-${b}`] && args[`bare-${b}`]);
const candidates = {};
for (const b of backends) {
  candidates[`shell-${b}`] = {
    label: `slatewise ${b}`,
    start: (env) => spawn(args[`shell-${b}`], [], { env, stdio: ['ignore', 'pipe', 'ignore'] }),
    loaded: (child) => probeLoad(child),
  };
  candidates[`bare-${b}`] = {
    label: `bare ${b} WebKitGTK window`,
    start: (env) => spawn(args[`bare-${b}`], [pageUrl], { env, stdio: ['ignore', 'pipe', 'ignore'] }),
    loaded: (child) => probeLoad(child),
  };
  if (b === 'gtk4') {
    candidates['bare-gtk4-cairo'] = {
      label: 'bare gtk4 window, cairo',
      start: (env) => spawn(args['bare-gtk4'], [pageUrl], { env: { ...env, GSK_RENDERER: 'cairo' }, stdio: ['ignore', 'pipe', 'ignore'] }),
      loaded: (child) => probeLoad(child),
    };
  }
}
candidates.chromium = {
  label: 'chromium --app',
  async start(env, home) {
    this.port = await freePort();
    const flags = [`--app=${pageUrl}`, `--user-data-dir=${join(home, 'chromium')}`, '--no-first-run',
      '--no-default-browser-check', '--password-store=basic', '--window-size=800,600',
      `--remote-debugging-port=${this.port}`, '--remote-allow-origins=*'];
    if (isRoot) flags.push('--no-sandbox');  // Chromium refuses to run as root otherwise
    return spawn('chromium', flags, { env, stdio: ['ignore', 'ignore', 'ignore'] });
  },
  loaded() { return chromiumLoad(this.port); },
};

async function measure(name) {
  const candidate = candidates[name];
  const home = mkdtempSync(join(tmpdir(), 'slatewise-bench-'));
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'), NO_AT_BRIDGE: '1', GTK_A11Y: 'none',
  };
  const started = Date.now();
  const child = await candidate.start(env, home);
  try {
    const loaded = await Promise.race([candidate.loaded(child), sleep(60000).then(() => { throw new Error(`${name} did not load`); })]);
    const cpu = cpuMs(descendants(child.pid));
    await sleep(settleMs);
    return { startMs: loaded - started, cpuMs: cpu, pssMiB: pssKiB(descendants(child.pid)) / 1024 };
  } finally {
    await stopTree(child);
    rmSync(home, { recursive: true, force: true });
  }
}

// ---------- report ----------

const summary = (xs, digits) =>
  `median ${median(xs).toFixed(digits)}  (min ${Math.min(...xs).toFixed(digits)}, max ${Math.max(...xs).toFixed(digits)})`;


await withDisplay(() => withSessionBus(async () => {
  const names = Object.keys(candidates);
  console.log(`${runs} runs, page ${pageUrl}, display ${process.env.DISPLAY}`);
  // One unmeasured start of each first: the session's accessibility bus is started on first
  // use, which a desktop session has done long before a teacher opens the program.
  const results = await alternate(names, runs, measure, (r) => `${r.startMs.toFixed(0)} ms ${r.pssMiB.toFixed(0)} MiB`);

  const metrics = [['start', 'startMs', 'ms, process start to page loaded', 0],
    ['cpu', 'cpuMs', 'ms, CPU time of all processes until loaded', 0],
    ['memory', 'pssMiB', 'MiB, summed PSS of all processes 3 s after load', 1]];
  for (const [, key, unit, digits] of metrics) {
    console.log(`\n${unit}`);
    for (const n of names) console.log(`  ${candidates[n].label.padEnd(28)} ${summary(results[n].map((r) => r[key]), digits)}`);
  }

  const medianOf = (n, key) => median(results[n].map((r) => r[key]));
  const slowest = (n) => Math.max(...results[n].map((r) => r.startMs));
  console.log('\nratios per backend: slatewise / other, medians of the series (per-pair median of the same runs in brackets)');
  for (const b of backends) {
    const others = [[`bare-${b}`, 1.0], ...(b === 'gtk4' ? [['bare-gtk4-cairo', 1.0]] : []), ['chromium', 0.6]];
    for (const [other, target] of others) {
      for (const [metric, key] of [['start', 'startMs'], ['memory', 'pssMiB']]) {
        const ratio = medianOf(`shell-${b}`, key) / medianOf(other, key);
        const pairs = median(results[`shell-${b}`].map((r, i) => r[key] / results[other][i][key]));
        const verdict = ratio <= target ? 'met' : 'NOT met';
        console.log(`  ${b} ${metric.padEnd(7)} vs ${candidates[other].label.padEnd(28)} ${ratio.toFixed(2)}x (${pairs.toFixed(2)}x)   target <= ${target.toFixed(1)}x: ${verdict}`);
      }
    }
    for (const bare of [`bare-${b}`, ...(b === 'gtk4' ? ['bare-gtk4-cairo'] : [])]) {
      const verdict = slowest(`shell-${b}`) <= slowest(bare) ? 'met' : 'NOT met';
      console.log(`  ${b} slowest start ${slowest(`shell-${b}`).toFixed(0)} ms vs ${candidates[bare].label}'s slowest ${slowest(bare).toFixed(0)} ms   target: no slower: ${verdict}`);
    }
  }
}));

if (args.program) {
  const stripped = join(mkdtempSync(join(tmpdir(), 'slatewise-size-')), 'slatewise');
  execFileSync('strip', ['-o', stripped, args.program]);
  const bytes = statSync(stripped).size;
  const pages = readdirSync(args.pages).reduce((sum, f) => sum + statSync(join(args.pages, f)).size, 0);
  console.log(`\nstripped size of ${args.program}: ${(bytes / 1e6).toFixed(2)} MB (${bytes} bytes, pages ${pages} bytes uncompressed)   target <= 2 MB`);
  rmSync(stripped, { force: true });
}
