// One lesson, the way a school uses it: a teacher signs up, the administrator grants modules and
// broadcasts settings, the teacher teaches with them, the administrator prints the report.
// Everything goes through the real shell (WebKit), the local backend and PostgreSQL.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { ADMIN_EMAIL, ADMIN_PASSWORD, resetData, sql } from '../support/backend.mjs';
import { freshDesktopFonts } from '../support/fonts.mjs';
import { startSession } from '../support/webdriver.mjs';
import { press, saveSessionPicture, sessionWindow } from '../support/x11.mjs';
import { LAYOUT_CHECK, MUST_SHOW, TEXT_ZOOM } from '../support/a11y.mjs';
import { MODULE_CARDS } from '../../dist/js/cards/list.js';

const ORIGIN = 'slatewise://localhost';
const ENTER = '\uE007'; // WebDriver's Enter key: a line break in a text area
const home = mkdtempSync(path.join(os.tmpdir(), 'slatewise-e2e-home-'));
// The fonts of a fresh desktop, so the screenshots show what the shell itself draws.
freshDesktopFonts(path.join(home, 'config'));
const printFile = path.join(home, 'report.pdf');
// Screenshots per backend, so one run keeps both.
const artifacts = path.join(process.env.SLATEWISE_TEST_ARTIFACTS || path.join(home, 'artifacts'),
  process.env.SLATEWISE_TEST_PLATFORM ?? '');
const teacher = { first: 'Ada', last: 'Byron', email: `ada-${Date.now()}@school.test`, password: 'lesson-plan-42' };
const roster8b = 'Ada Quill\nBen Ink\nCara Slate';
const notice = 'Fire drill at 10:15 <b>not bold</b>';
let app;

// The same HOME every time: the web view's storage (the signed-in session) lives under it.
// Commands never wait for page loads (every step polls for the page it expects instead): the
// driver's own wait for a load to end has been seen to never return after leaving the control deck,
// and with it the whole session.
const startApp = () => startSession({
  pageLoadStrategy: 'none',
  env: { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    SLATEWISE_TEST_PRINT_PDF: printFile },
});

const screenshot = (name) => saveSessionPicture(app, path.join(artifacts, `${name}.png`));
// Keys as a user presses them: X key events into the session's window (xdotool key names).
const pressKey = (key) => press(sessionWindow(app), key);

// The page at 200% text (the default font size doubled): nothing may be cut off; a screenshot of
// its top, then back to normal size.
async function atDoubleText(name, page) {
  await app.execute(TEXT_ZOOM);
  await sleep(400);
  assert.deepEqual(await app.execute(LAYOUT_CHECK, MUST_SHOW[page]), [], `${name} at 200% text`);
  await app.execute('window.scrollTo(0, 0); document.querySelector(".main-content")?.scrollTo(0, 0);');
  await screenshot(`${name}-text-200`);
  await app.execute('document.documentElement.style.fontSize = ""');
  await sleep(200);
}

// Scrolls the card (or bar) holding the element to the top of the window, so a capture shows its symbols.
const scrollToCard = (selector) => app.execute(
  'document.querySelector(arguments[0]).closest(".card, .admin-card, nav").scrollIntoView({ block: "start" })', selector);

const textOf = (id) => app.execute('return document.getElementById(arguments[0]).textContent', id);
// A miss names the text the page shows instead.
const waitText = (id, expected) => app.waitFor(
  'return document.getElementById(arguments[0]).textContent === arguments[1]', { timeoutMs: 15000 }, id, expected)
  .catch(async (error) => {
    const shownText = await textOf(id).catch(() => '(none)');
    throw new Error(`${error.message}: #${id} shows ${JSON.stringify(shownText)}, not ${JSON.stringify(expected)}`);
  });
const waitPage = (name) => app.waitFor(
  'return location.pathname === arguments[0] && document.readyState === "complete"', { timeoutMs: 15000 }, `/${name}`);
const shown = (id) => app.execute('return getComputedStyle(document.getElementById(arguments[0])).display !== "none"', id);
const shownCards = () => app.execute(
  'return ["timer-card","picker-card","shush-card","groups-card","expectations-card","noise-card","mood-card","notes-card"]'
  + '.filter((id) => getComputedStyle(document.getElementById(id)).display !== "none")');
const choose = (id, value) => app.execute(
  'const e = document.getElementById(arguments[0]); e.value = arguments[1]; e.dispatchEvent(new Event("change"));', id, value);
const dashboardReady = () => app.waitFor(
  'return document.getElementById("user-greeting").textContent !== "---"'
  + ' && document.getElementById("broadcast-ticker").textContent !== "Connecting..."'
  + ' && !document.querySelector("main").hasAttribute("aria-busy")', { timeoutMs: 15000 });

// GTK 4's driver answers before the web process has taken every key: go on only once the field
// holds the whole text, or a later click or field gets the rest.
async function type(id, text) {
  const field = await app.find(`#${id}`);
  await app.clear(field);
  await app.sendKeys(field, text);
  await app.waitFor('return document.getElementById(arguments[0]).value === arguments[1]', { timeoutMs: 15000 },
    id, text.replaceAll(ENTER, '\n'))
    .catch(async (error) => {
      const value = await app.execute('return document.getElementById(arguments[0]).value', id).catch(() => '(none)');
      throw new Error(`${error.message}: #${id} holds ${JSON.stringify(value)}`);
    });
}

async function logIn(email, password) {
  await type('email', email);
  await type('password', password);
  await app.click(await app.find('#auth-btn'));
  await waitPage('dashboard.html');
  await dashboardReady();
}

// The app closed and opened again on the sign-in page: the sign-in page moves on to the dashboard
// by itself when the session was kept; WebKitGTK 6.0's driven windows keep no storage, and there
// the teacher signs in again.
async function reopenSignedIn() {
  await app.close();
  app = await startApp();
  await app.navigate(ORIGIN);
  await app.waitFor('return document.readyState === "complete"'
    + ' && (location.pathname === "/dashboard.html" || document.getElementById("auth-btn") !== null)', { timeoutMs: 15000 });
  const kept = await app.execute('return Object.keys(localStorage).some((key) => key.endsWith("-auth-token"))');
  if (!kept) {
    await waitText('auth-btn', 'Log In');
    await logIn(teacher.email, teacher.password);
  }
  await dashboardReady();
}

// A plain navigation from the page itself, started after the script has answered.
async function go(page) {
  await app.execute('const to = arguments[0]; setTimeout(() => location.assign(to));', page);
  await waitPage(page);
}

// Everything the web view keeps for the app's origin, local and session storage, as one text.
const storedTexts = () => app.execute(`const all = {};
  for (const [area, store] of [["local", localStorage], ["session", sessionStorage]]) {
    for (let i = 0; i < store.length; i++) all[area + ":" + store.key(i)] = store.getItem(store.key(i));
  }
  return JSON.stringify(all);`);

async function signOut() {
  await app.click(await app.find('#sign-out'));
  await waitPage('index.html');
}

before(async () => {
  await resetData();
  app = await startApp();
});

after(async () => {
  await app?.close();
});

test('1. a teacher signs up and logs in', async () => {
  await app.navigate(ORIGIN);
  await waitText('auth-btn', 'Log In');
  await screenshot('sign-in');
  await atDoubleText('sign-in', 'index.html');
  await app.click(await app.find('#toggle-text'));
  await type('firstname', teacher.first);
  await type('lastname', teacher.last);
  await type('email', teacher.email);
  await type('password', teacher.password);
  await app.click(await app.find('#auth-btn'));
  await waitText('msg', 'Success! Now click Log In.');
  await app.click(await app.find('#toggle-text'));
  await app.click(await app.find('#auth-btn'));
  await waitPage('dashboard.html');
  await dashboardReady();
  assert.equal(await textOf('user-greeting'), `Welcome, ${teacher.first}`);
  assert.deepEqual(await shownCards(), ['mood-card', 'notes-card']);
  assert.equal(await shown('sidebar'), false);
});

// WebKitGTK 6.0 gives driven windows throw-away storage, so a restart under the
// driver always signs out there; tests/engine/window.test.mjs shows storage
// across restarts on that backend without the driver.
test('1b. a restart opens the dashboard without a log-in', {
  skip: process.env.SLATEWISE_TEST_PLATFORM === 'gtk4' && 'driven windows keep no storage on WebKitGTK 6.0',
}, async () => {
  await app.close();
  app = await startApp();
  await app.navigate(ORIGIN);
  await waitPage('dashboard.html');
  await dashboardReady();
  assert.equal(await textOf('user-greeting'), `Welcome, ${teacher.first}`);
});

test('2. the administrator grants modules, pushes a roster, sets the sounds and broadcasts a notice', async () => {
  await signOut();
  await logIn(ADMIN_EMAIL, ADMIN_PASSWORD);
  assert.equal(await shown('sidebar'), true);
  await scrollToCard('nav');
  await screenshot('dashboard-admin');
  await atDoubleText('dashboard-admin', 'dashboard.html');
  await app.click(await app.find('#sidebar a[href="admin.html"]'));
  await waitPage('admin.html');
  const flagButton = async (column) => {
    const buttons = await app.execute(
      'const cell = [...document.querySelectorAll("#table-body td")].find((td) => td.textContent === arguments[0]);'
      + ' return cell ? [...cell.parentElement.querySelectorAll("button")].map((b) => b.textContent) : null;', teacher.email);
    return buttons && buttons[column];
  };
  await app.waitFor('return [...document.querySelectorAll("#table-body td")].some((td) => td.textContent === arguments[0])',
    { timeoutMs: 15000 }, teacher.email);
  // Timer, picker, buzzer, groups, expectations and the noise meter, each at its module's place in the row.
  const granted = ['can_see_timer', 'can_see_picker', 'has_buzzer', 'can_make_groups', 'can_set_expectations', 'can_use_noise_meter'];
  for (const column of granted.map((flag) => MODULE_CARDS.findIndex((card) => card.flag === flag))) {
    assert.equal(await flagButton(column), 'OFF');
    await app.execute(
      'const cell = [...document.querySelectorAll("#table-body td")].find((td) => td.textContent === arguments[0]);'
      + ' cell.parentElement.querySelectorAll("button")[arguments[1]].click();', teacher.email, column);
    await app.waitFor(
      'const cell = [...document.querySelectorAll("#table-body td")].find((td) => td.textContent === arguments[0]);'
      + ' return cell && cell.parentElement.querySelectorAll("button")[arguments[1]].textContent === "ON";',
      { timeoutMs: 15000 }, teacher.email, column);
  }
  const [flags] = await sql(`select can_see_timer, can_see_picker, has_buzzer, can_make_groups, can_set_expectations,
    can_use_noise_meter from public.profiles where email = $1`, [teacher.email]);
  assert.deepEqual(flags, { can_see_timer: true, can_see_picker: true, has_buzzer: true, can_make_groups: true,
    can_set_expectations: true, can_use_noise_meter: true });

  await choose('admin-roster-select', '8b');
  // The workspace takes input once the class's stored roster is in.
  await app.waitFor('return document.getElementById("admin-roster-text").value === ""'
    + ' && !document.getElementById("roster-save-btn").disabled', { timeoutMs: 15000 });
  await type('admin-roster-text', roster8b.replaceAll('\n', ENTER));
  await app.click(await app.find('#roster-save-btn'));
  await waitText('sync-status', '✓ Synced!');

  await type('buzzer-url-input', 'buzzer_hit.mp3');
  await type('message-url-input', 'message.mp3');
  await app.click(await app.find('#audio-save-btn'));
  await waitText('audio-status', '✓ Sound Updated!');

  await type('announcement-input', notice);
  await app.click(await app.find('#broadcast-save-btn'));
  await waitText('announcement-status', '✓ Broadcasted!');
  await screenshot('control-deck');
  await scrollToCard('#admin-roster-select');
  await screenshot('control-deck-rosters');

  assert.deepEqual(await sql('select student_names from public.rosters where class_id = $1', ['8b']), [{ student_names: roster8b }]);
  assert.deepEqual(await sql('select buzzer_url, message_url from public.custom_audio where id = 1'),
    [{ buzzer_url: 'buzzer_hit.mp3', message_url: 'message.mp3' }]);
  assert.deepEqual(await sql('select message from public.announcements where id = 1'), [{ message: notice }]);
});

test('3. the teacher picks a name, shushes the class, votes and leaves a note', async () => {
  await go('dashboard.html');
  // Signing out while the page's own start-up calls are still out waits behind them.
  await dashboardReady();
  await signOut();
  await logIn(teacher.email, teacher.password);
  // The shell hands local sounds to the media element as blob: addresses, so wait for any source.
  await app.waitFor('return document.getElementById("broadcast-ticker").textContent === arguments[0]'
    + ' && document.getElementById("buzzer-sound").src !== ""', { timeoutMs: 15000 }, notice);
  assert.deepEqual(await shownCards(),
    ['timer-card', 'picker-card', 'shush-card', 'groups-card', 'expectations-card', 'noise-card', 'mood-card', 'notes-card']);
  assert.equal(await textOf('broadcast-ticker'), notice);

  await choose('roster-dropdown', '8b');
  await app.waitFor('return document.getElementById("name-list").value === arguments[0]', { timeoutMs: 15000 }, roster8b);
  await app.click(await app.find('#picker-btn'));
  await app.waitFor('return !document.getElementById("picker-btn").disabled', { timeoutMs: 5000 });
  assert.ok(roster8b.split('\n').includes(await textOf('picked-name')), `picked ${await textOf('picked-name')}`);

  // Both sounds must really play: record when each is started and when it plays, then press the buzzer.
  // The starts are timed at the play() calls: the "playing" events wait for each sound's pipeline.
  await app.execute(`window.__started = {}; window.__playing = {};
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () { window.__started[this.id] = performance.now(); return play.call(this); };
    for (const id of ["buzzer-sound", "message-sound"]) {
      document.getElementById(id).addEventListener("playing", () => { window.__playing[id] = performance.now(); });
    }`);
  // The shush button from the keyboard: Tab from the picker's button until it has the focus, then Space.
  await app.execute('document.getElementById("picker-btn").focus()');
  for (let i = 0; i < 40 && !(await app.execute('return document.activeElement.classList.contains("buzzer")')); i++) {
    await pressKey('Tab');
  }
  assert.equal(await app.execute('return document.activeElement.getAttribute("aria-label")'), 'Shush');
  await pressKey('space');
  const started = await app.waitFor(
    'return Object.keys(window.__playing).length === 2 && window.__started;', { timeoutMs: 15000 });
  const gap = started['message-sound'] - started['buzzer-sound'];
  assert.ok(gap >= 1495 && gap < 5000, `voice track started ${gap} ms after the buzzer`);
  const advanced = await app.waitFor(
    'return ["buzzer-sound", "message-sound"].every((id) => document.getElementById(id).currentTime > 0.2)', { timeoutMs: 10000 });
  assert.ok(advanced);

  await app.click(await app.find('.mood-b'));
  await waitText('vote-status', '✓ Vote Tracked!');
  assert.deepEqual(await sql('select class_id, good_votes, ok_votes, bad_votes from public.class_moods'),
    [{ class_id: '8b', good_votes: 1, ok_votes: 0, bad_votes: 0 }]);

  const note = 'Projector cable is in the cupboard.';
  const notepad = await app.find('#staff-notepad');
  await app.sendKeys(notepad, note);
  await waitText('save-status-text', 'Saved to Cloud ✓');
  // Nothing to wait for: a second write would go out a typing pause (1 s) after the first.
  await sleep(1500);
  // Saves ask for the note's new revision back; the read at start-up asks for the note itself.
  const upserts = await app.execute(
    'return performance.getEntriesByType("resource").filter((e) => new URL(e.name).pathname === "/rest/v1/teacher_notes"'
    + ' && new URL(e.name).searchParams.get("select") === "revision").length');
  assert.equal(upserts, 1, 'the note is written once per pause in typing');
  assert.deepEqual(await sql('select note_text from public.teacher_notes where id = 1'), [{ note_text: note }]);

  // Each theme twice: the top (the full-screen signs, the timer's and the theme button's emoji) and
  // the feedback card's faces.
  await scrollToCard('nav');
  await screenshot('dashboard-light');
  await scrollToCard('#mood-card');
  await screenshot('dashboard-light-feedback');
  await app.click(await app.find('#projector-btn'));
  assert.equal(await app.execute('return document.documentElement.getAttribute("data-theme")'), 'dark');
  // The colours change over 0.3 s (the body's transition), which nothing on the page reports.
  await sleep(400);
  await scrollToCard('nav');
  await screenshot('dashboard-projector');
  await atDoubleText('dashboard-projector', 'dashboard.html');
  await scrollToCard('#mood-card');
  await screenshot('dashboard-projector-feedback');
});

// What the classroom tools show, read from the page.
const toolsState = () => app.execute(`return {
  left: document.getElementById('picker-left').textContent,
  absent: document.getElementById('absent-count').textContent,
  groups: [...document.querySelectorAll('#groups-output li')].map((li) => li.textContent),
  pairs: document.getElementById('apart-count').textContent,
  board: document.getElementById('board-now').textContent,
  steps: [...document.querySelectorAll('#steps-list button')].map((b) => b.textContent + ':' + b.getAttribute('aria-checked')),
  after: document.getElementById('after-text').textContent,
}`);
const clickText = (selector, text) => app.execute(
  'const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1])); el.click(); return !!el;',
  selector, text);
let toolsBefore;

test('3b. the teacher picks through a class with one pupil absent, makes groups with a pair kept apart and sets the board', async () => {
  await sql(`insert into public.rosters (class_id, student_names) values ('8c', $1)
    on conflict (class_id) do update set student_names = excluded.student_names`, ['Ann\nBo\nCy\nDi\nEd\nFay']);
  // Ben Ink is away today: marked from the picker card.
  await app.click(await app.find('#absent-count'));
  await clickText('#absent-list label', 'Ben Ink');
  await waitText('absent-count', 'Absent today (1)');
  const picks = [];
  for (let i = 0; i < 3 && (await textOf('picker-left')) !== '0 of 2 left'; i++) {
    await app.click(await app.find('#picker-btn'));
    await app.waitFor('return !document.getElementById("picker-btn").disabled', { timeoutMs: 5000 });
    picks.push(await textOf('picked-name'));
  }
  assert.equal(await textOf('picker-left'), '0 of 2 left');
  assert.ok(picks.every((name) => ['Ada Quill', 'Cara Slate'].includes(name)), `picked ${picks}`);
  assert.equal(new Set(picks).size, picks.length, `nobody twice: ${picks}`);

  // Groups of two in 8C, Ann and Bo kept apart.
  await choose('groups-class', '8c');
  await waitText('groups-present', '6 present');
  await app.click(await app.find('#apart-count'));
  await choose('apart-first', 'Ann');
  await choose('apart-second', 'Bo');
  await app.click(await app.find('#apart-add'));
  await waitText('apart-count', 'Keep apart (1)');
  await type('groups-number', '2');
  await app.click(await app.find('#groups-make'));
  await app.waitFor('return document.querySelectorAll("#groups-output li").length === 3', { timeoutMs: 5000 });
  const groups = await app.execute('return [...document.querySelectorAll("#groups-output li")].map((li) => li.textContent)');
  assert.ok(!groups.some((g) => g.includes('Ann') && g.includes('Bo')), `Ann and Bo together: ${groups}`);

  // The expectations board.
  await clickText('#symbol-choices button', 'Partner talk');
  await clickText('#light-choices button', 'Stop');
  await app.click(await app.find('#board-editor summary'));
  await type('steps-input', `Read the poem${ENTER}Underline three images${ENTER}Compare with a partner`);
  await type('after-input', 'Start the reflection sheet');
  await app.click(await app.find('#board-editor summary'));
  await app.waitFor('return document.querySelectorAll("#steps-list li").length === 3', { timeoutMs: 5000 });
  await app.execute('document.querySelector("#steps-list li button").click()');
  await app.waitFor('return localStorage.getItem("slatewise-card-pending") === null', { timeoutMs: 15000 });
  toolsBefore = await toolsState();
  assert.equal(toolsBefore.board, '👥 Partner talk Stop');

  // Both themes: the page is still in projector mode from the step before.
  for (const theme of ['projector', 'light']) {
    await scrollToCard('#picker-card');
    await screenshot(`tools-${theme}-picker-groups`);
    await scrollToCard('#expectations-card');
    await screenshot(`tools-${theme}-expectations`);
    if (theme === 'projector') await app.click(await app.find('#projector-btn'));
  }
});

test('3c. after a restart the picker, the absences, the groups and the board are as they were', async () => {
  await reopenSignedIn();
  await choose('roster-dropdown', '8b');
  await waitText('absent-count', 'Absent today (1)');
  await waitText('picker-left', '0 of 2 left');
  await choose('groups-class', '8c');
  await waitText('apart-count', 'Keep apart (1)');
  assert.deepEqual(await toolsState(), toolsBefore);
});

test('3d. the noise meter listens only after Start, on the machine\'s microphone, and stops on Stop', async () => {
  assert.equal(await textOf('noise-reading'), 'Not listening');
  await app.click(await app.find('#noise-start'));
  // A test build's microphone is WebKit's mock device.
  await app.waitFor('return document.getElementById("noise-reading").textContent.startsWith("Level ")', { timeoutMs: 15000 })
    .catch(async (error) => { throw new Error(`${error.message}: ${await textOf('noise-message')}`); });
  assert.equal(await textOf('noise-start'), 'Stop');
  await scrollToCard('#noise-card');
  await screenshot('tools-light-noise-meter');
  await app.click(await app.find('#noise-start'));
  await waitText('noise-reading', 'Not listening');
  assert.equal(await app.execute('return document.getElementById("noise-calibrate").disabled'), true);
});

// A classroom computer is shared: the next person at it must find nothing about the pupils or the teacher.
test('3e. sign-out leaves no pupil name, e-mail or profile in the web view\'s storage', async () => {
  // Every card change stored first: one still waiting would be kept for this account, after a question.
  await app.waitFor('return localStorage.getItem("slatewise-card-pending") === null', { timeoutMs: 15000 });
  const before = await storedTexts();
  assert.ok(before.includes('Ben Ink'), 'the start-up cache held the roster while signed in');
  await signOut();
  const after = await storedTexts();
  for (const personal of [...roster8b.split('\n'), teacher.email, teacher.last, 'can_see_picker']) {
    assert.ok(!after.includes(personal), `"${personal}" is left in ${after}`);
  }
  assert.equal(after, '{}');
});

test('4. the administrator generates the report and prints only the report', async () => {
  await logIn(ADMIN_EMAIL, ADMIN_PASSWORD);
  await app.click(await app.find('#sidebar a[href="admin.html"]'));
  await waitPage('admin.html');
  // Click only once the deck's start-up reads have filled it: the teachers' table grows above the
  // report card, and a click aimed before that lands where the button no longer is.
  await app.waitFor('return [...document.querySelectorAll("#table-body td")].some((td) => td.textContent === arguments[0])'
    + ' && document.getElementById("announcement-input").value === arguments[1]', { timeoutMs: 15000 }, teacher.email, notice);
  await app.click(await app.find('#report-btn'));
  await app.waitFor('return document.getElementById("report-table-body").rows.length === 7', { timeoutMs: 15000 });
  const row8b = await app.execute(
    'return [...document.getElementById("report-table-body").rows[1].cells].map((c) => c.textContent)');
  assert.deepEqual(row8b, ['Class 8B', '1 votes', '0 votes', '0 votes']);
  await scrollToCard('#report-btn');
  await screenshot('control-deck-report');
  await atDoubleText('control-deck', 'admin.html');

  // The print button calls window.print, which the shell routes to its print command.
  const printed = await app.executeAsync(`const done = arguments[0];
    const print = window.print;
    window.print = () => { const call = print(); call.then(() => done('printed'), (e) => done(String(e))); return call; };
    document.querySelector('#report-output button.save-btn').click();`);
  assert.equal(printed, 'printed');
  let size = -1;
  for (let i = 0; i < 100; i++) {
    if (existsSync(printFile)) {
      const now = statSync(printFile).size;
      if (now > 0 && now === size) break;
      size = now;
    }
    await sleep(200);
  }
  assert.ok(existsSync(printFile), 'the print operation wrote the PDF');
  const text = execFileSync('pdftotext', ['-layout', printFile, '-'], { encoding: 'utf8' });
  for (const expected of ['Assistant Principal Engagement Report', 'Slatewise Analytics Summary', 'Class 8B', '1 votes']) {
    assert.ok(text.includes(expected), `the printout holds "${expected}"`);
  }
  for (const absent of ['Teacher Control Deck', 'Centralized Class Rosters', 'Global Audio Assets', 'Global Rolling Marquee',
    'Back to Dashboard', 'Generate Report', 'Print Report Pack']) {
    assert.ok(!text.includes(absent), `the printout leaves out "${absent}"`);
  }
});

// The school day around the time the test runs: the school's zone is chosen so that it is about
// 10:00 there whatever the hour in UTC, so P1 (begun five minutes ago) and P2 after it fit in the day.
const hhmm = (minutes) => `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
const utcHour = new Date().getUTCHours();
const offsetHours = 10 - utcHour >= -12 ? 10 - utcHour : 34 - utcHour;
const zone = offsetHours === 0 ? 'UTC' : `Etc/GMT${offsetHours > 0 ? '-' : '+'}${Math.abs(offsetHours)}`;
const schoolNow = new Date(Date.now() + offsetHours * 3600000);
const nowMinutes = schoolNow.getUTCHours() * 60 + schoolNow.getUTCMinutes();
const schoolDate = (days) => new Date(schoolNow.getTime() + days * 86400000).toISOString().slice(0, 10);
const weekdayIndex = (schoolNow.getUTCDay() + 6) % 7;
const day = {
  p1: [hhmm(nowMinutes - 5), hhmm(nowMinutes + 25)],
  p2: [hhmm(nowMinutes + 25), hhmm(nowMinutes + 55)],
  weekday: weekdayIndex + 1,
  monday: schoolDate(-weekdayIndex),
  holiday: schoolDate(8),
};
const schoolDayTexts = () => app.execute(`return ["tt-title", "tt-lesson", "tt-next"]
  .map((id) => document.getElementById(id).textContent)`);

test('4b. the administrator sets the school day: bells, A/B weeks from this Monday and a holiday', async () => {
  await app.execute('document.getElementById("calendar-card").scrollIntoView()');
  await app.waitFor('return !document.getElementById("cal-save").disabled', { timeoutMs: 15000 });
  await type('cal-zone', zone);
  await choose('cal-weeks', '2');
  await choose('cal-start', day.monday);
  await type('cal-schedules', ['Normal', `P1 ${day.p1.join('-')}`, `P2 ${day.p2.join('-')}`].join(ENTER));
  await app.execute('document.getElementById("cal-schedules").dispatchEvent(new Event("change"))');
  for (let weekday = 1; weekday <= 7; weekday++) await choose(`cal-day-${weekday}`, 'Normal');
  await type('cal-holidays', `${day.holiday} Founders' day`);
  await app.click(await app.find('#cal-save'));
  await waitText('cal-status', '✓ Calendar saved');
  await scrollToCard('#cal-zone');
  await screenshot('control-deck-calendar');
  const [row] = await sql('select time_zone, cycle_weeks, cycle_start::text as start, holidays from public.school_calendar');
  assert.deepEqual(row, { time_zone: zone, cycle_weeks: 2, start: day.monday, holidays: [{ start: day.holiday, end: day.holiday, name: "Founders' day" }] });

  // The teacher's Now and Next card, at its module's place in the row.
  const timetableColumn = MODULE_CARDS.findIndex((card) => card.flag === 'can_see_timetable');
  await app.execute(
    'const cell = [...document.querySelectorAll("#table-body td")].find((td) => td.textContent === arguments[0]);'
    + ' cell.parentElement.querySelectorAll("button")[arguments[1]].click();', teacher.email, timetableColumn);
  await app.waitFor(
    'const cell = [...document.querySelectorAll("#table-body td")].find((td) => td.textContent === arguments[0]);'
    + ' return cell.parentElement.querySelectorAll("button")[arguments[1]].textContent === "ON";',
    { timeoutMs: 15000 }, teacher.email, timetableColumn);
  assert.deepEqual(await sql('select can_see_timetable from public.profiles where email = $1', [teacher.email]), [{ can_see_timetable: true }]);
  await go('dashboard.html');
  await dashboardReady();
  await signOut();
});

test('4c. the teacher enters two lessons and sees Now and Next; after a restart it is all as it was', async () => {
  await logIn(teacher.email, teacher.password);
  await app.execute('document.getElementById("tt-settings").open = true; document.getElementById("timetable-card").scrollIntoView()');
  for (const [period, klass, subject, room] of [['P1', '8B', 'History', '7'], ['P2', '8C', 'Geography', '9']]) {
    await choose('tt-week', '1');
    await choose('tt-day', String(day.weekday));
    await type('tt-period', period);
    await type('tt-class', klass);
    await type('tt-subject', subject);
    await type('tt-room', room);
    await app.click(await app.find('#tt-save-lesson'));
  }
  const expected = ['P1', '8B History, Room 7', `P2, ${day.p2[0]}: 8C Geography, Room 9`];
  await app.waitFor('return document.getElementById("tt-next").textContent === arguments[0]', { timeoutMs: 15000 }, expected[2]);
  assert.deepEqual(await schoolDayTexts(), expected);
  await app.execute('document.getElementById("tt-settings").open = false');
  await scrollToCard('#tt-title');
  await screenshot('now-and-next-light');
  // Projector mode and back, without scrolling the card away from the capture.
  const projector = (on) => app.execute('const button = document.getElementById("projector-btn"); button.click();'
    + ' return document.documentElement.getAttribute("data-theme") === (arguments[0] ? "dark" : "light");', on);
  assert.ok(await projector(true), 'projector mode is on');
  await screenshot('now-and-next-projector');
  assert.ok(await projector(false), 'projector mode is off');
  await app.waitFor('return localStorage.getItem("slatewise-card-pending") === null', { timeoutMs: 15000 });

  await reopenSignedIn();
  await app.waitFor('return document.getElementById("tt-next").textContent === arguments[0]', { timeoutMs: 15000 }, expected[2]);
  assert.deepEqual(await schoolDayTexts(), expected);
});

test('5. sign-out returns to the sign-in page; the page cannot close the window', async () => {
  await go('dashboard.html');
  await dashboardReady();
  await signOut();
  assert.equal(await app.execute('return document.title'), 'Slatewise | Login');
  const refusal = await app.executeAsync(
    'const done = arguments[0]; window.__slatewise.invoke("plugin:window|close").then(() => done("closed"), (e) => done(String(e)));');
  assert.equal(refusal, 'Command plugin:window|close not allowed by ACL');
  await sleep(500);
  assert.equal(await app.title(), 'Slatewise | Login', 'the window is still there');
});
