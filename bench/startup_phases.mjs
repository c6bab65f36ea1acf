// Where a cold start's time goes, phase by phase, for each backend's shell and its bare window,
// started alternately in one run (the same way as startup.mjs: a fresh home each, Xvfb of its own
// without DISPLAY, one unmeasured start of each first).
//
//   node startup_phases.mjs --phases <libstartup_phases.so> [--runs 10]
//        [--shell-gtk4 <probe> --bare-gtk4 <bare_window_gtk4>] [--shell-gtk3 <probe> --bare-gtk3 <bare_window>]
//        --pages <prepared page folder> [--variant '<label>=<candidate>:<NAME=value>[,<NAME=value>...]' ...]
//
// The UI process's phases come from the preloaded startup_phases.c; the helper processes' starts
// (the network and web processes, and on WebKitGTK 6.0 the sandbox and its bus proxy) from /proc,
// in 10 ms steps. A variant is a candidate (shell-gtk4, bare-gtk3, ...) started with more environment, to try a setting.
// Prints each phase's median ms after process start per candidate and the GTK 4 shell less the
// GTK 3 shell, phase by phase, and the load average before and after.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { alternate, median } from './figures.mjs';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { withDisplay, withSessionBus } from './environment.mjs';
import { commandName, cpuMs, descendants, probeLoad, startedMs, stopTree } from './processes.mjs';

const argv = process.argv.slice(2);
const args = {};
const variants = [];
for (let i = 0; i < argv.length; i += 2) {
  if (argv[i] === '--variant') variants.push(argv[i + 1]);
  else args[argv[i].slice(2)] = argv[i + 1];
}
const runs = Number(args.runs ?? 10);
const pageUrl = `file://${resolve(args.pages, 'index.html')}`;

const candidates = {};
for (const b of ['gtk3', 'gtk4']) {
  if (args[`shell-${b}`]) candidates[`shell-${b}`] = { program: args[`shell-${b}`], args: [], env: {} };
  // The bare GTK 4 window with the renderer the shell asks for.
  if (args[`bare-${b}`]) candidates[`bare-${b}`] = { program: args[`bare-${b}`], args: [pageUrl], env: b === 'gtk4' ? { GSK_RENDERER: 'cairo' } : {} };
}
for (const variant of variants) {
  const [, label, base, settings] = variant.match(/^([^=]+)=([^:]+):(.*)$/);
  const env = Object.fromEntries(settings.split(',').map((s) => s.split(/=(.*)/s).slice(0, 2)));
  candidates[label] = { ...candidates[base], env: { ...candidates[base].env, ...env } };
}

// Helper processes by their command name (15 characters at most).
const helpers = { WebKitNetworkPr: 'network_process', WebKitWebProces: 'web_process', bwrap: 'sandbox', 'xdg-dbus-proxy': 'bus_proxy' };

async function measure(name) {
  const candidate = candidates[name];
  const home = mkdtempSync(join(tmpdir(), 'slatewise-phases-'));
  const log = join(home, 'phases.log');
  const env = {
    ...process.env, HOME: home, XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'),
    XDG_CONFIG_HOME: join(home, 'config'), NO_AT_BRIDGE: '1', GTK_A11Y: 'none',
    LD_PRELOAD: resolve(args.phases), SLATEWISE_PHASE_LOG: log, ...candidate.env,
  };
  const started = Date.now();
  const child = spawn(candidate.program, candidate.args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
  try {
    const loaded = await Promise.race([probeLoad(child), sleep(60000).then(() => { throw new Error(`${name} did not load`); })]);
    const phases = { loaded: loaded - started };
    const tree = descendants(child.pid);
    phases.cpu_until_loaded = cpuMs(tree);
    const rootStart = startedMs(child.pid);
    for (const pid of tree.slice(1)) {
      try {
        const phase = helpers[commandName(pid)];
        if (phase) phases[phase] = Math.min(phases[phase] ?? Infinity, startedMs(pid) - rootStart);
      } catch {
        // gone meanwhile
      }
    }
    await sleep(300);  // the frames after the load
    for (const line of readFileSync(log, 'utf8').trim().split('\n')) {
      const [phase, us] = line.split(' ');
      phases[phase] ??= Number(us) / 1000 - started;
    }
    return phases;
  } finally {
    await stopTree(child);
    rmSync(home, { recursive: true, force: true });
  }
}

const order = ['process', 'gtk_init', 'display_open', 'build', 'web_context', 'network_session', 'network_process', 'menu_bar',
  'view_parts', 'window_new', 'show_asked',
  'window_shown', 'load_asked', 'bus_proxy', 'sandbox', 'web_process', 'window_mapped', 'first_frame', 'load_started',
  'load_committed', 'first_frame_after_commit', 'load_finished', 'loaded', 'cpu_until_loaded'];

await withDisplay(() => withSessionBus(async () => {
  const names = Object.keys(candidates);
  console.log(`${runs} runs, page ${pageUrl}, display ${process.env.DISPLAY}`);
  const results = await alternate(names, runs, measure, (r) => `${r.loaded.toFixed(0)} ms`);

  const cell = (n, phase) => {
    const xs = results[n].map((r) => r[phase]).filter((x) => x !== undefined);
    return xs.length ? median(xs).toFixed(0) : '-';
  };
  const diff = names.includes('shell-gtk3') && names.includes('shell-gtk4');
  console.log(`\nmedian ms after process start (cpu_until_loaded: ms of CPU, all processes)${diff ? '; last column: shell-gtk4 less shell-gtk3' : ''}`);
  console.log(['phase'.padEnd(26), ...names.map((n) => n.padStart(14)), ...(diff ? ['gtk4-gtk3'.padStart(10)] : [])].join(''));
  for (const phase of order) {
    const row = names.map((n) => cell(n, phase));
    if (row.every((c) => c === '-')) continue;
    const extra = diff ? [cell('shell-gtk4', phase) === '-' || cell('shell-gtk3', phase) === '-' ? '-' : String(cell('shell-gtk4', phase) - cell('shell-gtk3', phase))] : [];
    console.log([phase.padEnd(26), ...row.map((c) => c.padStart(14)), ...extra.map((c) => c.padStart(10))].join(''));
  }
}));
