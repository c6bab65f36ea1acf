// What the dashboard costs at rest: the CPU time (user + system, from /proc) of all the app's
// processes over a span with a teacher's dashboard open and nothing happening but the moving
// notice, against the same shell showing a blank page over an equal span, alternated in one run;
// then the same dashboard covered by another window and with its window unmapped (minimised),
// both of which should cost nothing. CPU time
// rather than wall-clock shares, because other work on the machine does not count in it. Drawn
// in software (the shell draws without the GPU; LIBGL_ALWAYS_SOFTWARE for GTK's own drawing), on
// every backend given. Prints figures; the X server's own CPU is printed beside the app's.
//
// Talks to the backend the SLATEWISE_TEST_* environment names; --start-backend starts it for the run.
// --variant NAME=FILE also measures, in the same rounds, the dashboard with FILE's script added to
// its page (a way of moving the notice tried against the one built in). --perf DIR records a call
// graph of each process (perf record -g) over the first round's dashboard span, into DIR.
// --shown-only leaves out the covered and minimised spans.
// Usage: node bench/at_rest_cpu.mjs --shell NAME=PATH [--shell NAME=PATH] [--variant NAME=FILE]
//        [--seconds N] [--rounds N] [--perf DIR] [--shown-only] [--start-backend]
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { SESSION_STORAGE_KEY, sessionFor } from '../tests/support/browser.mjs';
import { CARD_IDS, median, seed } from './dashboard_requests.mjs';
import { withDisplay, withSessionBus } from './environment.mjs';

const { values: options } = parseArgs({
  options: {
    shell: { type: 'string', multiple: true, default: [] },
    seconds: { type: 'string', default: '15' },
    rounds: { type: 'string', default: '3' },
    'start-backend': { type: 'boolean', default: false },
    variant: { type: 'string', multiple: true, default: [] },
    perf: { type: 'string' },
    'shown-only': { type: 'boolean', default: false },
  },
});
const SECONDS = Number(options.seconds);
const ROUNDS = Number(options.rounds);
const SETTLE_MS = 3000;
const TARGET = 1; // percent of one core more than the blank page
const FIXTURE = fileURLToPath(new URL('../tests/support/backend-fixture.sh', import.meta.url));
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const named = (option) => (entry) => {
  const at = entry.indexOf('=');
  if (at < 1) throw new Error(`--${option} takes NAME=PATH, not "${entry}"`);
  return [entry.slice(0, at), entry.slice(at + 1)];
};
const shells = options.shell.map(named('shell')).map(([name, binary]) => ({ name, binary }));
const variants = options.variant.map(named('variant')).map(([name, file]) => ({ name, script: readFileSync(file, 'utf8') }));
if (shells.length === 0) throw new Error('name at least one --shell NAME=PATH');

function statOf(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
}

// The process and everything it started (the web, network and helper processes).
function tree(root) {
  const parent = new Map();
  for (const entry of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try { parent.set(Number(entry), Number(statOf(entry)[1])); } catch { /* gone meanwhile */ }
  }
  const pids = [root];
  for (let i = 0; i < pids.length; i++) for (const [pid, ppid] of parent) if (ppid === pids[i]) pids.push(pid);
  return pids;
}

// User plus system seconds of the processes, each process's own (not its reaped children's).
function cpuSeconds(pids) {
  return Object.values(cpuByName(pids)).reduce((a, b) => a + b, 0);
}

// The same, by process name (the shell, the web process, the network process...).
function cpuByName(pids) {
  const byName = {};
  for (const pid of pids) {
    try {
      const fields = statOf(pid);
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      byName[name] = (byName[name] ?? 0) + (Number(fields[11]) + Number(fields[12])) / TICKS;
    } catch { /* ended meanwhile */ }
  }
  return byName;
}

function xServerPid() {
  const display = process.env.DISPLAY.replace(/^:/, '').split('.')[0];
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      if (/Xvfb$|Xorg$/.test(cmd[0]) && cmd.includes(`:${display}`)) return Number(pid);
    } catch { /* gone */ }
  }
  return null;
}

// perf's call graphs of the shell and its web process over `seconds`, into the --perf folder.
function profile(app, label) {
  if (!options.perf) return [];
  mkdirSync(options.perf, { recursive: true });
  const wanted = (pid) => pid === app.pid || readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
  return tree(app.pid).filter(wanted).map((pid) => {
    const name = pid === app.pid ? 'shell' : 'web';
    const out = path.join(options.perf, `${label}-${name}.data`);
    const recorder = spawn('perf', ['record', '-g', '-F', '999', '-p', String(pid), '-o', out, '--', 'sleep', String(SECONDS)], { stdio: 'ignore' });
    return new Promise((resolve) => recorder.on('exit', resolve));
  });
}

/** Percent of one core the app's processes (and the X server) spend over the span. */
async function measure(app, label = null) {
  const recorders = label ? profile(app, label) : [];
  const pids = tree(app.pid);
  const x = xServerPid();
  const before = { app: cpuByName(pids), x: x ? cpuSeconds([x]) : 0, at: process.hrtime.bigint() };
  await sleep(SECONDS * 1000);
  const seconds = Number(process.hrtime.bigint() - before.at) / 1e9;
  // Processes started during the span (a helper) count from zero.
  const after = { app: cpuByName(tree(app.pid)), x: x ? cpuSeconds([x]) : 0 };
  await Promise.all(recorders);
  const percent = (name) => ((after.app[name] - (before.app[name] ?? 0)) / seconds) * 100;
  const parts = Object.fromEntries(Object.keys(after.app).map((name) => [name, percent(name)]));
  return { app: Object.values(parts).reduce((a, b) => a + b, 0), parts, x: ((after.x - before.x) / seconds) * 100 };
}

// Starts the shell in `home` with a page script that tells a listener here when `ready` holds on
// `pathname`, then runs `then` in the page. Resolves with the running shell.
async function startApp(binary, home, pathname, ready, then = '', extra = '') {
  let answer;
  const reported = new Promise((resolve) => { answer = resolve; });
  const listener = http.createServer((request, response) => {
    request.resume();
    request.on('end', () => { response.end(); answer(); });
  });
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  const script = `${extra}\nif (location.pathname === ${JSON.stringify(pathname)}) {
    const poll = () => {
      if (!(${ready})) { setTimeout(poll, 100); return; }
      fetch('http://127.0.0.1:${listener.address().port}/', { method: 'POST', mode: 'no-cors', body: '1' }).finally(() => { ${then} });
    };
    poll();
  }`;
  const app = spawn(binary, [], {
    env: { ...process.env, ...home.env, LIBGL_ALWAYS_SOFTWARE: '1', SLATEWISE_TEST_PAGE_SCRIPT: script },
    stdio: 'ignore',
  });
  app.ended = new Promise((resolve) => app.on('exit', resolve));
  let timer;
  try {
    await Promise.race([
      reported,
      app.ended.then(() => { throw new Error(`${binary} ended before its page was ready`); }),
      new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${binary}: page not ready within 30 s`)), 30000); }),
    ]);
  } catch (error) {
    app.kill('SIGTERM');
    throw error;
  } finally {
    clearTimeout(timer);
    listener.close();
  }
  return app;
}

async function stopApp(app) {
  app.kill('SIGTERM');
  await app.ended;
}

function newHome() {
  const home = mkdtempSync(path.join(os.tmpdir(), 'slatewise-bench-rest-'));
  return { home, env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') } };
}

// The app's top-level windows that are mapped (xdotool searches by the process id GTK sets).
function windowsOf(pid) {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' }).trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// A plain X window over the whole screen (no window manager runs: it stays on top as mapped).
function coverScreen() {
  return spawn('xmessage', ['-geometry', '4000x4000+0+0', 'covering'], { stdio: 'ignore' });
}

const DASHBOARD_READY = `${JSON.stringify(CARD_IDS)}.every((id) => document.getElementById(id).style.display === 'flex')`;

async function runShell({ name, binary }, session) {
  const teacher = newHome();
  const blank = newHome();
  try {
    const store = await startApp(binary, teacher, '/', 'true',
      `localStorage.setItem(${JSON.stringify(SESSION_STORAGE_KEY)}, ${JSON.stringify(JSON.stringify(session))})`);
    await sleep(500);
    await stopApp(store);
    const rows = [];
    for (let round = 0; round < ROUNDS; round++) {
      const perfLabel = (variant) => (round === 0 && options.perf ? `${name}-${variant}` : null);
      const others = {};
      for (const variant of variants) {
        const app = await startApp(binary, teacher, '/dashboard.html', DASHBOARD_READY, '', variant.script);
        await sleep(SETTLE_MS);
        others[variant.name] = await measure(app, perfLabel(variant.name));
        await stopApp(app);
      }
      const dashboard = await startApp(binary, teacher, '/dashboard.html', DASHBOARD_READY);
      await sleep(SETTLE_MS);
      const shown = await measure(dashboard, perfLabel('dashboard'));
      if (options['shown-only']) {
        await stopApp(dashboard);
        const page = await startApp(binary, blank, '/', 'document.readyState === "complete"', 'location.replace("about:blank")');
        await sleep(SETTLE_MS);
        const empty = await measure(page);
        await stopApp(page);
        rows.push({ shown, covered: null, hidden: null, empty, others });
        continue;
      }
      // Covered: another window mapped over the whole screen, as a teacher's other program.
      const cover = coverScreen();
      await sleep(SETTLE_MS);
      const covered = await measure(dashboard);
      cover.kill();
      await sleep(SETTLE_MS);
      // Minimised: an X client's iconic window is unmapped, which is what this does without a window manager.
      const windows = windowsOf(dashboard.pid);
      for (const id of windows) execFileSync('xdotool', ['windowunmap', '--sync', id]);
      await sleep(SETTLE_MS);
      const hidden = windows.length ? await measure(dashboard) : null;
      await stopApp(dashboard);

      const page = await startApp(binary, blank, '/', 'document.readyState === "complete"', 'location.replace("about:blank")');
      await sleep(SETTLE_MS);
      const empty = await measure(page);
      await stopApp(page);
      rows.push({ shown, covered, hidden, empty, others });
    }
    return { name, rows };
  } finally {
    rmSync(teacher.home, { recursive: true, force: true });
    rmSync(blank.home, { recursive: true, force: true });
  }
}

function report({ name, rows }) {
  const fmt = (v) => `${v.toFixed(2).padStart(6)} %`;
  console.log(`${name}: CPU of all the app's processes, ${SECONDS} s spans, % of one core (X server in brackets)`);
  rows.forEach((r, i) => console.log(`  round ${i + 1}: dashboard ${fmt(r.shown.app)} (${fmt(r.shown.x)}), `
    + (r.covered ? `covered ${fmt(r.covered.app)} (${fmt(r.covered.x)}), ` : '')
    + (r.covered ? `minimised ${r.hidden ? `${fmt(r.hidden.app)} (${fmt(r.hidden.x)})` : 'no window found'}, ` : '') + `blank page ${fmt(r.empty.app)} (${fmt(r.empty.x)}), `
    + `extra ${fmt(r.shown.app - r.empty.app)}`));
  const names = [...new Set(rows.flatMap((r) => Object.keys(r.shown.parts)))];
  console.log(`  the dashboard by process (median): ${names.map((n) => `${n} ${median(rows.map((r) => r.shown.parts[n] ?? 0)).toFixed(2)} %`).join(', ')}`);
  const extra = median(rows.map((r) => r.shown.app - r.empty.app));
  const hidden = rows.filter((r) => r.hidden);
  const hiddenExtra = hidden.length ? median(hidden.map((r) => r.hidden.app - r.empty.app)) : NaN;
  const coveredRows = rows.filter((r) => r.covered);
  const coveredExtra = coveredRows.length ? median(coveredRows.map((r) => r.covered.app - r.empty.app)) : NaN;
  console.log(`  median: dashboard ${fmt(median(rows.map((r) => r.shown.app)))}, blank page ${fmt(median(rows.map((r) => r.empty.app)))}, `
    + `dashboard minus blank ${fmt(extra)} (target: at most ${TARGET} %), covered minus blank ${fmt(coveredExtra)}, minimised minus blank ${fmt(hiddenExtra)}`);
  for (const { name: variant } of variants) {
    const of = (r) => r.others[variant];
    console.log(`  variant ${variant}: rounds ${rows.map((r) => fmt(of(r).app)).join(' /')}, median ${fmt(median(rows.map((r) => of(r).app)))}, `
      + `minus blank ${fmt(median(rows.map((r) => of(r).app - r.empty.app)))} (X server ${fmt(median(rows.map((r) => of(r).x)))}); by process: `
      + `${Object.keys(rows[0].others[variant].parts).map((n) => `${n} ${median(rows.map((r) => of(r).parts[n] ?? 0)).toFixed(2)} %`).join(', ')}`);
  }
  console.log(`  with the X server: dashboard ${fmt(median(rows.map((r) => r.shown.app + r.shown.x)))}, blank page ${fmt(median(rows.map((r) => r.empty.app + r.empty.x)))}\n`);
}

async function main() {
  const account = await seed();
  const session = await sessionFor(account.email, account.password);
  console.log(`load average before: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  for (const shell of shells) report(await runShell(shell, session));
  console.log(`load average after: ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
}

if (options['start-backend']) execFileSync(FIXTURE, ['start'], { stdio: 'inherit' });
try {
  await withDisplay(() => withSessionBus(main));
} finally {
  if (options['start-backend']) execFileSync(FIXTURE, ['stop'], { stdio: 'inherit' });
}
