// The real shell under X: the one window, how it looks to the window system,
// how it ends, and a start-up that fails while building its context.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createServer } from 'node:http';

import { endsWithin, freshHome, geometry, property, startShell, visibleWindows, waitForWindows } from '../support/x11.mjs';

const shell = process.env.SLATEWISE_TEST_SHELL;
const brokenShell = process.env.SLATEWISE_TEST_BROKEN_SHELL;
const wmClose = process.env.SLATEWISE_TEST_WM_CLOSE;

test('one window "Slatewise" 800 wide, resizable, with the 32x32 icon; a WM close ends with 0', async (t) => {
  const home = freshHome();
  t.after(home.remove);
  const child = startShell(shell, home.env);
  t.after(() => child.exitCode === null && child.kill('SIGKILL'));

  const [window] = await waitForWindows(child.pid);
  // Give a second window the chance to appear: there must never be one.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual(visibleWindows(child.pid), [window]);

  assert.match(property(window, '_NET_WM_NAME'), /= "Slatewise"\n/);
  // The page area is 800x600 (measured from the page in the WebDriver tests); a
  // menu bar above it may add height to the window.
  const size = geometry(window);
  assert.equal(size.width, 800);
  assert.ok(size.height >= 600 && size.height < 700, `height ${size.height}`);
  // Resizable: the size hints set no maximum (a fixed-size window gets max = min).
  assert.doesNotMatch(property(window, 'WM_NORMAL_HINTS'), /program specified maximum size/);
  const icon = property(window, '_NET_WM_ICON');
  assert.match(icon, /Icon \(32 x 32\)/);
  assert.doesNotMatch(property(window, '_MOTIF_WM_HINTS'), /0x2, 0x0, 0x0/);  // decorations not switched off

  const sent = spawnSync(wmClose, [String(window)], { encoding: 'utf8' });
  assert.equal(sent.status, 0, sent.stderr);
  const end = await endsWithin(child, 15000);
  assert.deepEqual(end, { code: 0, signal: null }, child.output.stderr);
});

test('a context that fails to build: the thread report, the fixed line, status 101 and no window', () => {
  // Without a display the shell could not open a window at all, so any attempt
  // would show up as a different failure on standard error.
  const env = { ...process.env };
  delete env.DISPLAY;
  const run = spawnSync(brokenShell, [], { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(run.status, 101);
  const lines = run.stderr.split('\n');
  assert.equal(lines.length, 3, run.stderr);
  assert.match(lines[0], /^thread 'generated app context creation' failed: invalid version "0\.1"/);
  assert.equal(lines[1], 'the generated application context failed during creation');
  assert.equal(lines[2], '');
  assert.equal(run.stdout, '');
});

test('the same program with a display also stops before any window', async (t) => {
  const home = freshHome();
  t.after(home.remove);
  const child = startShell(brokenShell, home.env);
  const end = await endsWithin(child, 15000);
  assert.deepEqual(end, { code: 101, signal: null });
  assert.deepEqual(visibleWindows(child.pid), []);
  assert.match(child.output.stderr, /\nthe generated application context failed during creation\n$/);
});

test('no display to open the window on: the fixed running-error text and status 101', (t) => {
  const home = freshHome();
  t.after(home.remove);
  const env = { ...process.env, ...home.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const run = spawnSync(shell, [], { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(run.status, 101, run.stderr);
  assert.match(run.stderr, /^thread 'main' failed: error while running the Slatewise application: cannot open the display\n$/m);
});

test('a quit from the system (SIGTERM) ends the shell after its clean-up with 0', async (t) => {
  const home = freshHome();
  t.after(home.remove);
  const child = startShell(shell, home.env);
  t.after(() => child.exitCode === null && child.kill('SIGKILL'));
  await waitForWindows(child.pid);
  child.kill('SIGTERM');
  assert.deepEqual(await endsWithin(child, 15000), { code: 0, signal: null }, child.output.stderr);
});

// What a page of the test build reports: its script (SLATEWISE_TEST_PAGE_SCRIPT)
// fetches this listener with the text in the path.
async function reportListener() {
  const reports = [];
  let waiting = null;
  const server = createServer((request, response) => {
    response.setHeader('Access-Control-Allow-Origin', '*');
    response.end();
    reports.push(decodeURIComponent(request.url.slice(1)));
    waiting?.();
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    async next(ms) {
      const end = Date.now() + ms;
      while (!reports.length && Date.now() < end) await new Promise((resolve) => { waiting = resolve; setTimeout(resolve, 200); });
      if (!reports.length) throw new Error(`no report from the page within ${ms} ms`);
      return reports.shift();
    },
    close: () => server.close(),
  };
}

// Shown without WebDriver: a driven window's storage is throw-away on WebKitGTK 6.0.
test('local storage written in one run is read back in the next, as a user starts the program', async (t) => {
  const home = freshHome();
  t.after(home.remove);
  const reports = await reportListener();
  t.after(reports.close);
  const value = `kept-${Date.now()}`;
  const report = (expression) =>
    `fetch('http://127.0.0.1:${reports.port}/' + encodeURIComponent(${expression}), { mode: 'no-cors' });`;
  const run = async (script) => {
    const child = startShell(shell, { ...home.env, SLATEWISE_TEST_PAGE_SCRIPT: script });
    t.after(() => child.exitCode === null && child.kill('SIGKILL'));
    const reported = await reports.next(30000);
    child.kill('SIGTERM');
    assert.deepEqual(await endsWithin(child, 15000), { code: 0, signal: null }, child.output.stderr);
    return reported;
  };
  assert.equal(await run(`localStorage.setItem('slatewise-test', '${value}'); ${report("'written'")}`), 'written');
  assert.equal(await run(report("String(localStorage.getItem('slatewise-test'))")), value);
});
