// Small helpers for the tests that run the shell: a fresh per-test home, the
// shell's windows as X11 tools see them, key presses, and waiting for a process to end.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { freshDesktopFonts } from './fonts.mjs';
import { keepLog } from './test-logs.mjs';
import { screenshotDisplay } from './xshot.mjs';

// A home of its own, so web storage starts empty and is found again on restart,
// with the fonts of a fresh desktop.
export function freshHome() {
  const home = mkdtempSync(join(tmpdir(), 'slatewise-engine-'));
  freshDesktopFonts(join(home, 'config'));
  return {
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
      // No accessibility bus: its daemon would outlive the shell (GTK 3 and GTK 4 spellings).
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
    },
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}

export function startShell(binary, env) {
  const child = spawn(binary, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  child.output = { stdout: '', stderr: '' };
  child.stdout.on('data', (d) => { child.output.stdout += d; });
  child.stderr.on('data', (d) => { child.output.stderr += d; });
  keepLog(`shell-${child.pid}.stderr`, child.stderr);
  child.ended = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  return child;
}

function x(tool, args) {
  try {
    return execFileSync(tool, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch (error) {
    return error.stdout ?? '';
  }
}

// Visible top-level windows of a process (GTK's hidden leader window excluded), top-most first.
export function visibleWindows(pid) {
  const tree = x('xwininfo', ['-root', '-children']);
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+) /gm)].map((m) => m[1]);
  return ids.filter((id) => {
    if (!new RegExp(`= ${pid}\\n`).test(property(id, '_NET_WM_PID'))) return false;
    return /Map State: IsViewable/.test(x('xwininfo', ['-id', id]));
  });
}

// Running, and not only waiting for its parent to collect its status.
function running(pid) {
  try {
    return !/^\d+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));
  } catch {
    return false;
  }
}

export async function waitForWindows(pid, { count = 1, timeoutMs = 20000 } = {}) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const windows = visibleWindows(pid);
    if (windows.length >= count) return windows;
    // A shell that has ended shows no window: say so now (its standard error is kept in the logs).
    if (!running(pid)) throw new Error(`process ${pid} ended before showing ${count} window(s)`);
    if (Date.now() > end) throw new Error(`no window of process ${pid} after ${timeoutMs} ms`);
    await sleep(100);
  }
}

export function geometry(window) {
  const info = x('xwininfo', ['-id', String(window)]);
  const field = (name) => Number(info.match(new RegExp(`${name}:\\s+(\\d+)`))?.[1]);
  return { width: field('Width'), height: field('Height') };
}

export function property(window, name) {
  return x('xprop', ['-id', String(window), name]);
}

export async function endsWithin(child, ms) {
  const timer = sleep(ms).then(() => null);
  return Promise.race([child.ended, timer]);
}

// Real key presses through the X server into the given window.
export async function press(window, ...keys) {
  for (const key of keys) {
    execFileSync('xdotool', ['windowfocus', '--sync', window, 'key', '--clearmodifiers', key]);
    await sleep(300);
  }
}

// Under WebDriver the shell shows "main" and the driver's own window at the same
// place; the automation build gives the driver's the role "webdriver-session".
export function sessionWindow(s) {
  const window = visibleWindows(s.shellPid()).find((id) => property(id, 'WM_WINDOW_ROLE').includes('"webdriver-session"'));
  if (!window) throw new Error('the shell shows no WebDriver session window');
  return window;
}

// The session's window shares its place with the shell's "main" window, and X keeps nothing of a
// covered window: it is raised and let repaint before the capture (the driver's own snapshot never
// answers without compositing).
export async function saveSessionPicture(s, file) {
  mkdirSync(dirname(file), { recursive: true });
  const window = sessionWindow(s);
  execFileSync('xdotool', ['windowraise', window]);
  await sleep(300);
  writeFileSync(file, screenshotDisplay(process.env.DISPLAY, window));
}
