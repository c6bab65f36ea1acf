// Page commands in the real shell: the bridge in every page, the main window's
// grant, the invoke key, printing, and the same calls from a page that is not
// on the local origin.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

import { startSession } from '../support/webdriver.mjs';
import { freshHome, visibleWindows, waitForWindows } from '../support/x11.mjs';

const DROPPED = 'slatewise: dropped a page command: the invoke key did not match';

let session;
let home;
let pdfDir;
let pdfCount = 0;
let server;
let remoteUrl;
let cachedUrl;
let cachedHits = 0;

before(async () => {
  home = freshHome();
  pdfDir = mkdtempSync(join(tmpdir(), 'slatewise-print-'));
  // Test builds print to this file instead of opening the print dialog.
  session = await startSession({ env: { ...home.env, SLATEWISE_TEST_PRINT_PDF: join(pdfDir, 'printed.pdf') } });
  await session.waitFor('return document.readyState === "complete"');

  // A page from somewhere else than the local origin.
  server = createServer((request, response) => {
    if (request.url === '/cached') {
      // What the engine may keep for an hour: rows of the service that a sign-out must not leave.
      cachedHits += 1;
      response.writeHead(200, { 'Content-Type': 'application/json', 'Cache-Control': 'max-age=3600', 'Access-Control-Allow-Origin': '*' });
      response.end('[{"name":"A pupil"}]');
      return;
    }
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end('<!DOCTYPE html><title>Elsewhere</title><p>A page from the network</p>');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  remoteUrl = `http://127.0.0.1:${server.address().port}/report.html`;
  cachedUrl = `http://127.0.0.1:${server.address().port}/cached`;
});

after(async () => {
  await session?.close().catch(() => {});
  server?.close();
  home?.remove();
  if (pdfDir) rmSync(pdfDir, { recursive: true, force: true });
});

async function openLocalPage() {
  await session.navigate('slatewise://localhost/');
  await session.waitFor('return document.readyState === "complete"');
}

// Calls each command through the bridge and reports how its promise settled.
function settle(commands) {
  return session.executeAsync(`const [commands, done] = arguments;
    Promise.all(commands.map((command) => window.__slatewise.invoke(command).then(
      (value) => ({ resolved: value === undefined ? '(undefined)' : value }),
      (error) => ({ rejected: error })))).then(done);`, commands);
}

test('local pages reach granted commands; everything else gets its fixed message', async () => {
  await openLocalPage();
  const cases = [
    ['plugin:window|title', { resolved: 'Slatewise' }],
    ['plugin:app|name', { resolved: 'Slatewise' }],
    ['plugin:app|version', { resolved: '0.1.0' }],
    ['plugin:app|identifier', { resolved: 'com.slatewise.desktop' }],
    ['plugin:window|close', { rejected: 'Command plugin:window|close not allowed by ACL' }],
    ['plugin:window|set_size', { rejected: 'Command plugin:window|set_size not allowed by ACL' }],
    ['plugin:nosuch|title', { rejected: 'Command plugin:nosuch|title not allowed by ACL' }],
    ['plugin:window|is_focused', { rejected: 'Command is_focused not found' }],
    ['greet', { rejected: 'Command greet not found' }],
  ];
  const outcomes = await settle(cases.map(([command]) => command));
  cases.forEach(([command, expected], i) => assert.deepEqual(outcomes[i], expected, command));
});

test('clear_cache, asked on Sign Out, drops the answers the engine had cached', async (t) => {
  await openLocalPage();
  const fetchTwice = () => session.executeAsync(`const [url, done] = arguments;
    fetch(url).then((r) => r.text()).then(() => fetch(url)).then((r) => r.text()).then(() => done('ok'), (e) => done(String(e)));`, cachedUrl);
  const before = cachedHits;
  assert.equal(await fetchTwice(), 'ok');
  const cached = cachedHits - before === 1;
  assert.deepEqual(await settle(['plugin:webview|clear_cache']), [{ resolved: '(undefined)' }]);
  // GTK 4's automation session is ephemeral and keeps no cache; a teacher's session keeps one.
  if (!cached) return t.skip('the driven session of this backend cached nothing');
  assert.equal(await fetchTwice(), 'ok');
  assert.equal(cachedHits - before, 2, 'the cached answer outlived the clearing');
});

test('a refused close leaves the window open and the page running', async () => {
  await openLocalPage();
  const before = visibleWindows(session.shellPid());
  const [outcome] = await settle(['plugin:window|close']);
  assert.deepEqual(outcome, { rejected: 'Command plugin:window|close not allowed by ACL' });
  await sleep(500);
  assert.deepEqual(visibleWindows(session.shellPid()), before);
  assert.equal(await session.execute('return location.href'), 'slatewise://localhost/');
});

test('a forged invoke key gets no answer and one line on standard error without the key', async () => {
  await openLocalPage();
  const linesBefore = session.log().split('\n').filter((line) => line === DROPPED).length;
  const result = await session.executeAsync(`const done = arguments[0];
    const handler = window.webkit.messageHandlers.slatewise;
    const forged = ['', 'forged-key', '0000000000000000000'].map((key) => {
      let state = 'pending';
      handler.postMessage({ command: 'plugin:window|title', payload: null, key, page: location.href })
        .then(() => { state = 'resolved'; }, () => { state = 'rejected'; });
      return () => state;
    });
    // A proper call made after the forged ones must still come back.
    window.__slatewise.invoke('plugin:window|title').then((title) =>
      setTimeout(() => done({ title, forged: forged.map((state) => state()) }), 1500));`);
  assert.deepEqual(result, { title: 'Slatewise', forged: ['pending', 'pending', 'pending'] });

  const lines = session.log().split('\n');
  assert.equal(lines.filter((line) => line === DROPPED).length - linesBefore, 3);
  // The line is fixed text: nothing of the expected key can be in it.
  assert.ok(lines.filter((line) => line.includes('invoke key')).every((line) => line === DROPPED));
});

test('the bridge keeps its key out of reach of page scripts', async () => {
  await openLocalPage();
  const found = await session.execute(`
    const api = window.__slatewise;
    return {
      keys: Object.keys(api),
      frozen: Object.isFrozen(api),
      replaced: (() => { try { window.__slatewise = null; } catch (e) {} return window.__slatewise === api; })(),
      literal: /["'\`][^"'\`]{20}["'\`]/.test(String(api.invoke)),
    };`);
  assert.deepEqual(found, { keys: ['invoke'], frozen: true, replaced: true, literal: false });
  // Taking the handler over after start-up does not reveal the key either.
  const seen = await session.executeAsync(`const done = arguments[0];
    const handler = window.webkit.messageHandlers.slatewise;
    const seen = [];
    const original = handler.postMessage;
    handler.postMessage = (message) => { seen.push(message); return original.call(handler, message); };
    window.__slatewise.invoke('plugin:window|title').then((title) => done({ title, seen: seen.length }));`);
  assert.deepEqual(seen, { title: 'Slatewise', seen: 0 });
});

async function printedText(path) {
  for (let i = 0; i < 100; i += 1) {
    if (existsSync(path) && statSync(path).size > 0) {
      try {
        return execFileSync('pdftotext', ['-bbox', path, '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
      } catch {
        // still being written
      }
    }
    await sleep(100);
  }
  throw new Error(`nothing was printed to ${path}`);
}

test('window.print() on a local page prints the page with no margins and resolves at once', async () => {
  await openLocalPage();
  const path = join(pdfDir, 'printed.pdf');
  rmSync(path, { force: true });
  pdfCount += 1;
  const marker = `Printed${pdfCount}Marker`;
  const outcome = await session.executeAsync(`const [marker, done] = arguments;
    document.body.innerHTML = '';
    document.body.style.margin = '0';
    const probe = document.createElement('div');
    probe.textContent = marker;
    probe.style.cssText = 'position:absolute;left:0;top:0;font:20px sans-serif;background:none';
    document.body.append(probe);
    window.print().then((value) => done({ resolved: value === undefined }), (error) => done({ rejected: error }));`,
  marker);
  assert.deepEqual(outcome, { resolved: true });

  const text = await printedText(path);
  const word = text.match(new RegExp(`<word xMin="([\\d.]+)" yMin="([\\d.]+)"[^>]*>${marker}</word>`));
  assert.ok(word, text);
  // At the page's corner: any page margin would push it inwards by that margin.
  assert.ok(Number(word[1]) < 3 && Number(word[2]) < 6, `printed at ${word[1]},${word[2]}`);
});

test('a page from another origin in the window is refused print and every other command', async () => {
  const path = join(pdfDir, 'printed.pdf');
  rmSync(path, { force: true });
  await session.navigate(remoteUrl);
  await session.waitFor('return document.readyState === "complete"');
  assert.equal(await session.execute('return typeof window.__slatewise'), 'object');

  const printed = await session.executeAsync(`const done = arguments[0];
    window.print().then(() => done('resolved'), (error) => done(error));`);
  assert.equal(printed, 'Command plugin:webview|print not allowed by ACL');
  const outcomes = await settle(['plugin:window|title', 'greet']);
  assert.deepEqual(outcomes, [
    { rejected: 'Command plugin:window|title not allowed by ACL' },
    { rejected: 'Command greet not allowed by ACL' },
  ]);
  await sleep(1000);
  assert.equal(existsSync(path), false);
});

test('a frame from another origin inside a local page is refused as well', async () => {
  await openLocalPage();
  const path = join(pdfDir, 'printed.pdf');
  rmSync(path, { force: true });
  // The window shows the local origin, but the call comes from the frame's document.
  const answer = await session.executeAsync(`const done = arguments[0];
    window.addEventListener('message', (event) => done(event.data), { once: true });
    const frame = document.createElement('iframe');
    frame.src = 'data:text/html,<script>window.print().then(() => parent.postMessage("resolved", "*"),' +
      ' (error) => parent.postMessage(error, "*"))</script>';
    document.body.append(frame);`);
  assert.equal(answer, 'Command plugin:webview|print not allowed by ACL');
  await sleep(1000);
  assert.equal(existsSync(path), false);
});

test('without a test file, print opens the print dialog and the page does not wait for it', async (t) => {
  const dialogHome = freshHome();
  t.after(dialogHome.remove);
  const s = await startSession({ env: dialogHome.env });
  t.after(() => s.close().catch(() => {}));
  await s.waitFor('return document.readyState === "complete"');
  const windows = visibleWindows(s.shellPid());

  const outcome = await s.executeAsync(`const done = arguments[0];
    window.print().then((value) => done({ resolved: value === undefined }), (error) => done({ rejected: error }));`);
  assert.deepEqual(outcome, { resolved: true });
  const opened = await waitForWindows(s.shellPid(), { count: windows.length + 1 });
  const names = opened.filter((id) => !windows.includes(id))
    .map((id) => execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).trim());
  assert.deepEqual(names, ['Print']);
  // The page keeps running while the dialog is open.
  assert.equal(await s.execute('return document.title'), 'Slatewise | Login');
});
