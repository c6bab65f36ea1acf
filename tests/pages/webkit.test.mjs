// The sign-in page and the dashboard in the shell's own WebKit (automation build, WebDriver),
// served from the local origin, against the local backend.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { newClient, sql, stopDatabase, startDatabase } from '../support/backend.mjs';
import { startSession } from '../support/webdriver.mjs';
import { teacher } from './harness.mjs';

const ORIGIN = 'slatewise://localhost';
const home = mkdtempSync(path.join(os.tmpdir(), 'slatewise-webkit-home-'));
let app;
let account;

const startApp = () => startSession({
  env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') },
});
const textOf = (id) => app.execute('return document.getElementById(arguments[0]).textContent', id);
const waitText = (id, expected) => app.waitFor(
  'return document.getElementById(arguments[0]).textContent === arguments[1]', { timeoutMs: 15000 }, id, expected);
const waitPage = (name) => app.waitFor(
  'return location.pathname === arguments[0] && document.readyState === "complete"', { timeoutMs: 15000 }, `/${name}`);
const dashboardReady = () => app.waitFor(
  'return document.getElementById("user-greeting").textContent !== "---"'
  + ' && document.getElementById("broadcast-ticker").textContent !== "Connecting..."'
  + ' && document.getElementById("buzzer-sound").hasAttribute("src")'
  + ' && !document.querySelector("main").hasAttribute("aria-busy")', { timeoutMs: 15000 });

async function type(id, text) {
  const field = await app.find(`#${id}`);
  await app.clear(field);
  if (text) await app.sendKeys(field, text);
}

async function submit({ email = '', password = '' }) {
  await type('email', email);
  await type('password', password);
  await app.execute('document.getElementById("msg").textContent = ""');
  await app.click(await app.find('#auth-btn'));
}

before(async () => {
  account = await teacher({ buzzer: true, prefix: 'webkit' });
  await sql('truncate public.announcements, public.custom_audio, public.teacher_notes');
  await sql("insert into public.announcements (id, message) values (1, 'Lunch moved to 12:30')");
  await sql("insert into public.custom_audio (id, buzzer_url, message_url) values (1, 'buzzer_hit.mp3', 'message.mp3')");
  await sql("insert into public.teacher_notes (id, note_text) values (1, 'Window latch is broken')");
  app = await startApp();
});

after(async () => {
  await app?.close();
});

test('sign-in: messages, the service\'s errors, then the dashboard', async () => {
  await app.navigate(`${ORIGIN}/index.html`);
  await waitText('auth-btn', 'Log In');
  assert.equal(await app.title(), 'Slatewise | Login');

  await submit({ email: account.email });
  await waitText('msg', 'Email and password are required.');

  const { error } = await newClient().auth.signInWithPassword({ email: account.email, password: 'wrong-password' });
  await submit({ email: account.email, password: 'wrong-password' });
  await waitText('msg', error.message);

  await submit({ email: account.email, password: account.password });
  await waitPage('dashboard.html');
});

test('the dashboard loads the profile, greeting, notice, note and sound sources', async () => {
  await dashboardReady();
  assert.equal(await textOf('user-greeting'), 'Welcome, Test');
  assert.equal(await textOf('broadcast-ticker'), 'Lunch moved to 12:30');
  assert.equal(await app.execute('return document.getElementById("staff-notepad").value'), 'Window latch is broken');
  const cards = await app.execute('return ["timer-card","picker-card","shush-card","mood-card","notes-card"]'
    + '.filter((id) => getComputedStyle(document.getElementById(id)).display === "flex")');
  assert.deepEqual(cards, ['shush-card', 'mood-card', 'notes-card']);
  assert.equal(await app.execute('return getComputedStyle(document.getElementById("sidebar")).display'), 'none');
});

test('the shush button plays both built-in sounds from the local origin, 1500 ms apart', async () => {
  // play() calls are timed where they are made: the "play" events are queued tasks and arrive late on a busy machine.
  await app.execute(`window.sounds = { play: {}, playing: {} };
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () { window.sounds.play[this.id] = performance.now(); return play.call(this); };
    for (const id of ["buzzer-sound", "message-sound"]) {
      const el = document.getElementById(id);
      el.addEventListener("playing", () => { window.sounds.playing[id] = performance.now(); });
    }`);
  const clickedAt = await app.execute('return performance.now()');
  await app.click(await app.find('.buzzer'));
  const sounds = await app.waitFor(
    'const s = window.sounds; return Object.keys(s.playing).length === 2 && s;', { timeoutMs: 15000 });
  assert.ok(sounds.play['buzzer-sound'] - clickedAt < 1500, 'the buzzer starts with the click');
  const gap = sounds.play['message-sound'] - sounds.play['buzzer-sound'];
  assert.ok(gap >= 1495, `the voice started ${gap} ms after the buzzer`);
  const advancing = await app.waitFor(
    'return ["buzzer-sound", "message-sound"].every((id) => document.getElementById(id).currentTime > 0.2)', { timeoutMs: 10000 });
  assert.ok(advancing);
  // What plays is the built-in file of the local origin, byte for byte, whatever address the shell gives the element.
  const sameBytes = await app.executeAsync(`const done = arguments[arguments.length - 1];
    Promise.all([["buzzer-sound", "buzzer_hit.mp3"], ["message-sound", "message.mp3"]].map(async ([id, file]) => {
      const el = document.getElementById(id);
      const played = new Uint8Array(await (await fetch(el.currentSrc)).arrayBuffer());
      const served = new Uint8Array(await (await fetch(file)).arrayBuffer());
      return { error: el.error && el.error.code, bytes: played.length, same: played.length === served.length && played.every((v, i) => v === served[i]) };
    })).then(done, (e) => done(String(e)));`);
  assert.equal(sameBytes.length, 2, String(sameBytes));
  for (const sound of sameBytes) assert.ok(sound.error === null && sound.same && sound.bytes > 1000, JSON.stringify(sound));
});

test('the session survives a restart of the app', async () => {
  await app.close();
  app = await startApp();
  await app.navigate(ORIGIN);
  await waitPage('dashboard.html');
  await dashboardReady();
  assert.equal(await textOf('user-greeting'), 'Welcome, Test');
});

test('without the service a signed-in teacher gets the last dashboard, and a note typed then is saved after a restart', async () => {
  const storedNote = async () => (await sql('select note_text from public.teacher_notes where id = 1'))[0]?.note_text;
  const shownCards = () => app.execute('return ["timer-card","picker-card","shush-card","mood-card","notes-card"]'
    + '.filter((id) => getComputedStyle(document.getElementById(id)).display === "flex")');
  await app.close();
  app = null;
  stopDatabase();
  try {
    app = await startApp();
    await app.navigate(ORIGIN);
    await waitPage('dashboard.html');
    await app.waitFor('return document.getElementById("broadcast-ticker").textContent === "Offline, retrying..."'
      + ' && document.getElementById("user-greeting").textContent !== "---"', { timeoutMs: 20000 });
    assert.equal(await textOf('user-greeting'), 'Welcome, Test');
    assert.deepEqual(await shownCards(), ['shush-card', 'mood-card', 'notes-card']);
    await app.sendKeys(await app.find('#staff-notepad'), 'Typed offline');
    await waitText('save-status-text', 'Not saved yet, retrying...');
    await app.close();
    app = null;
  } finally {
    startDatabase();
  }
  assert.equal(await storedNote(), 'Window latch is broken');

  app = await startApp();
  await app.navigate(ORIGIN);
  await waitPage('dashboard.html');
  const expected = 'Window latch is broken\nTyped offline';
  for (let i = 0; i < 150 && (await storedNote()) !== expected; i++) await new Promise((r) => setTimeout(r, 200));
  // What the page held, should the text not arrive: the pad, its status and the kept copy.
  const shown = await app.execute('return [document.getElementById("staff-notepad").value,'
    + ' document.getElementById("save-status-text").textContent, localStorage.getItem("slatewise-card-pending")]');
  assert.equal(await storedNote(), expected, `the page shows ${JSON.stringify(shown)}`);
  await waitText('save-status-text', 'Saved to Cloud ✓');
});
