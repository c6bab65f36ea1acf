// The noise meter in Chromium with a generated recording as its microphone: the reading rises and
// falls, a cough alone raises no alert, a loud passage does after the hold time, "Teacher talking"
// holds the alert back, a refused microphone is said in words, and the running meter sends nothing
// and keeps nothing of the audio.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { openPage, sessionFor, storeSession, recordBackendRequests } from '../support/browser.mjs';
import { usePages, teacher } from './harness.mjs';

const env = usePages();
let browser;

// Quiet room, one cough at 3 s, quiet, a loud passage from 6 s to 13 s, quiet again.
const SCRIPT = [[3, 0.01], [0.25, 0.8], [2.75, 0.01], [7, 0.3], [4, 0.01]];
const LOUD_FROM = 6;
const LOUD_TO = 13;

before(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'slatewise-noise-'));
  const parts = SCRIPT.map(([seconds, volume], i) => {
    const part = path.join(dir, `part-${i}.wav`);
    execFileSync('sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', part, 'synth', String(seconds), 'whitenoise', 'vol', String(volume)]);
    return part;
  });
  const room = path.join(dir, 'room.wav');
  execFileSync('sox', [...parts, room]);
  // A fake microphone that plays the recording once, then silence; no permission is granted unless a test does.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--autoplay-policy=no-user-gesture-required',
      '--use-fake-device-for-media-stream', `--use-file-for-fake-audio-capture=${room}%noloop`],
  });
});

after(async () => { await browser?.close(); });

// `slowMicrophoneMs` holds every opened microphone back that long, as a busy machine may, and
// keeps each stream so that a test can see whether any is left open.
async function openMeter(account, { grant = true, holdSeconds = 2, slowMicrophoneMs = 0 } = {}) {
  const { context, page } = await openPage(browser);
  if (grant) await context.grantPermissions(['microphone'], { origin: new URL(env.server.url()).origin });
  await storeSession(context, await sessionFor(account.email, account.password));
  if (slowMicrophoneMs) {
    await context.addInitScript((delayMs) => {
      const open = navigator.mediaDevices.getUserMedia.bind(navigator.mediaDevices);
      window.streamsOpened = [];
      navigator.mediaDevices.getUserMedia = async (constraints) => {
        const stream = await open(constraints);
        window.streamsOpened.push(stream);
        await new Promise((resolve) => setTimeout(resolve, delayMs));
        return stream;
      };
    }, slowMicrophoneMs);
  }
  // Every recorder made on the page is counted: the meter must make none.
  await context.addInitScript(() => {
    window.recordersMade = 0;
    const Recorder = window.MediaRecorder;
    window.MediaRecorder = function (...args) { window.recordersMade++; return new Recorder(...args); };
  });
  const requests = recordBackendRequests(page);
  await page.goto(env.server.url('dashboard.html'));
  await page.waitForSelector('#noise-card', { state: 'visible' });
  await page.waitForFunction(() => localStorage.getItem('slatewise-dashboard-cache')?.includes('cardState'));
  await page.fill('#noise-hold', String(holdSeconds));
  await page.dispatchEvent('#noise-hold', 'change');
  await page.waitForFunction(() => localStorage.getItem('slatewise-card-pending') === null);
  return { context, page, requests };
}

// Starts the meter and records, every 100 ms of page time, the level and whether "Too loud" shows.
async function listen(page, seconds, { during } = {}) {
  await page.evaluate(() => {
    window.readings = [];
    document.getElementById('noise-start').click();
    const started = performance.now();
    window.recording = setInterval(() => window.readings.push({
      at: (performance.now() - started) / 1000,
      level: Number(document.getElementById('noise-bar').getAttribute('aria-valuenow')),
      alert: !document.getElementById('noise-alert').hidden,
      stopAt: document.getElementById('noise-start').getBoundingClientRect().top,
    }), 100);
  });
  if (during) await during();
  await page.waitForTimeout(seconds * 1000);
  return page.evaluate(() => { clearInterval(window.recording); return window.readings; });
}

const between = (readings, from, to) => readings.filter((r) => r.at >= from && r.at < to);

test('the reading rises and falls; a cough raises no alert, a loud passage does after the hold time; nothing is sent or kept', async () => {
  const account = await teacher({ noiseMeter: true, prefix: 'noise' });
  const { context, page, requests } = await openMeter(account);
  const storageBefore = await page.evaluate(() => JSON.stringify(Object.keys(localStorage).sort()));
  const before = requests.all().length;
  assert.equal(await page.textContent('#noise-reading'), 'Not listening', 'nothing listens before Start');

  const readings = await listen(page, 30);
  const quiet = between(readings, 1.2, 2.8);
  assert.ok(quiet.every((r) => r.level < 50), `quiet room: ${quiet.map((r) => r.level)}`);
  const cough = between(readings, 2.8, LOUD_FROM - 0.2);
  assert.ok(Math.max(...cough.map((r) => r.level)) >= 70, `the cough shows: ${cough.map((r) => r.level)}`);
  assert.ok(cough.every((r) => !r.alert), 'a cough alone raises no alert');
  const loud = between(readings, LOUD_FROM, LOUD_TO);
  const firstAlert = loud.find((r) => r.alert);
  assert.ok(firstAlert, `a sustained loud passage alerts: ${loud.map((r) => r.level)}`);
  assert.ok(firstAlert.at >= LOUD_FROM + 1.5, `only after the hold time (at ${firstAlert.at} s)`);
  const after = between(readings, LOUD_TO + 3, LOUD_TO + 4);
  assert.ok(after.every((r) => r.level < 50 && !r.alert), `and falls again: ${after.map((r) => r.level)}`);
  assert.equal(await page.locator('#noise-alert').isHidden(), true);
  const stopAt = [...new Set(readings.map((r) => r.stopAt))];
  assert.equal(stopAt.length, 1, `the alert does not move the Stop button: ${stopAt}`);

  // Privacy: no request caused by the meter, no recorder, nothing new in storage.
  assert.deepEqual(requests.all().slice(before).map((r) => `${r.method} ${r.path}`), []);
  assert.equal(await page.evaluate(() => window.recordersMade), 0);
  assert.equal(await page.evaluate(() => JSON.stringify(Object.keys(localStorage).sort())), storageBefore);

  await page.click('#noise-start');
  assert.equal(await page.textContent('#noise-reading'), 'Not listening');
  await context.close();
});

test('"Teacher talking" holds the alert back through a loud passage', async () => {
  const account = await teacher({ noiseMeter: true, prefix: 'noise-talk' });
  const { context, page } = await openMeter(account);
  const readings = await listen(page, LOUD_TO, {
    during: async () => {
      await page.waitForTimeout(1500);
      await page.click('#noise-teacher');
      assert.match(await page.textContent('#noise-teacher'), /alerts paused/);
    },
  });
  const loud = between(readings, LOUD_FROM, LOUD_TO);
  assert.ok(Math.max(...loud.map((r) => r.level)) >= 70, 'the level still shows');
  assert.ok(loud.every((r) => !r.alert), 'no alert while the teacher talks');
  await context.close();
});

test('a refused microphone says so in plain words', async () => {
  const account = await teacher({ noiseMeter: true, prefix: 'noise-refused' });
  const { context, page } = await openMeter(account, { grant: false });
  await page.click('#noise-start');
  await page.waitForFunction(() => document.getElementById('noise-message').textContent !== '');
  assert.equal(await page.textContent('#noise-message'),
    "Slatewise may not use the microphone. Check the computer's privacy settings for the microphone.");
  assert.equal(await page.textContent('#noise-start'), 'Start');
  await context.close();
});

// A double press on Start, or a press while the computer is slow to open the microphone, must not
// open a second one that Stop would then leave listening.
test('presses while the microphone opens start nothing more, and Stop leaves no microphone open', async () => {
  const account = await teacher({ noiseMeter: true, prefix: 'noise-double' });
  const { context, page } = await openMeter(account, { slowMicrophoneMs: 500 });
  await page.dblclick('#noise-start');
  await page.click('#noise-start');
  await page.waitForFunction(() => document.getElementById('noise-reading').textContent.startsWith('Level '));
  await page.click('#noise-start');
  await page.waitForTimeout(1000);
  assert.equal(await page.textContent('#noise-reading'), 'Not listening');
  assert.deepEqual(await page.evaluate(() => window.streamsOpened.map((s) => s.getTracks().map((t) => t.readyState))),
    [['ended']]);

  // Stop while the microphone is still opening cancels that start.
  await page.click('#noise-start');
  await page.evaluate(() => window.dispatchEvent(new Event('pagehide')));
  await page.waitForTimeout(1000);
  assert.equal(await page.textContent('#noise-reading'), 'Not listening');
  assert.deepEqual(await page.evaluate(() => window.streamsOpened.map((s) => s.getTracks().map((t) => t.readyState))),
    [['ended'], ['ended']]);
  await context.close();
});
