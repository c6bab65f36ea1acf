// The pages from the keyboard alone, in Chromium: Tab, Shift+Tab, Enter, Space and Escape (and
// typing into fields), never a click. Every stop shows its focus; Tab goes round the whole page and
// comes back (no trap). What a screen reader hears goes through polite live regions.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sql } from '../support/backend.mjs';
import { openPage } from '../support/browser.mjs';
import { ADMIN, openDeck } from './admin_harness.mjs';
import { usePages, openDashboard, pauseClock, teacher, until } from './harness.mjs';

const env = usePages();

// Seeded by each test: the page set-up's own data reset runs beside a file's before() hook.
async function seed() {
  await sql(`insert into public.rosters (class_id, student_names) values ('8a', 'Ann\nBo\nCy')
    on conflict (class_id) do update set student_names = excluded.student_names`);
  await sql(`insert into public.custom_audio (id, buzzer_url, message_url) values (1, 'buzzer_hit.mp3', 'message.mp3')
    on conflict (id) do update set buzzer_url = excluded.buzzer_url, message_url = excluded.message_url`);
}

// What has the focus: a short description, whether its focus shows, and whether it is on screen.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  if (!el || el === document.body) return null;
  const style = getComputedStyle(el);
  const box = el.getBoundingClientRect();
  return {
    id: el.id,
    name: (el.getAttribute('aria-label') || el.textContent || el.placeholder || '').trim().slice(0, 40),
    visibleFocus: style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2,
    onScreen: box.width > 0 && box.height > 0 && box.bottom > 0 && box.top < innerHeight,
  };
});

/** Presses Tab (or Shift+Tab) until the focused element matches `selector`; every stop must show its focus. */
async function tabTo(page, selector, { back = false, max = 80 } = {}) {
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    const now = await focused(page);
    if (now) assert.ok(now.visibleFocus && now.onScreen, `focus on ${JSON.stringify(now)} must show`);
    if (await page.evaluate((s) => document.activeElement?.matches(s), selector)) return;
  }
  throw new Error(`${selector} not reached with ${back ? 'Shift+Tab' : 'Tab'} in ${max} presses`);
}

/** Tabs once round the page from its start: the stops in order; fails if Tab never comes back (a trap). */
async function tabCycle(page, max = 120) {
  await page.evaluate(() => document.activeElement?.blur());
  const stops = [];
  for (let i = 0; i < max; i++) {
    await page.keyboard.press('Tab');
    const now = await focused(page);
    if (now === null || (stops.length > 0 && now.id !== '' && now.id === stops[0].id)) return stops;
    stops.push(now);
  }
  throw new Error(`Tab went ${max} times without coming back: ${JSON.stringify(stops.slice(-5))}`);
}

const attr = (page, selector, name) => page.getAttribute(selector, name);
const text = (page, selector) => page.textContent(selector);

// Whether the notice's place changes within half a second (it steps a few times a second).
const noticeMoves = (page) => page.$eval('#broadcast-ticker', async (el) => {
  const first = el.getBoundingClientRect().left;
  await new Promise((resolve) => setTimeout(resolve, 500));
  return el.getBoundingClientRect().left !== first;
});

test('sign up and log in with the keyboard alone', async () => {
  await seed();
  const email = `keys-${Date.now()}@school.test`;
  const { context, page } = await openPage(env.browser);
  await page.goto(env.server.url('index.html'));
  await page.waitForFunction(() => document.getElementById('auth-btn').textContent === 'Log In');

  await tabTo(page, '#toggle-text');
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '#auth-btn'), 'Sign Up');
  await tabTo(page, '#firstname', { back: true });
  await page.keyboard.type('Kim');
  await page.keyboard.press('Tab');
  await page.keyboard.type('Keys');
  await page.keyboard.press('Tab');
  await page.keyboard.type(email);
  await page.keyboard.press('Tab');
  await page.keyboard.type('typed-only-42');
  await page.keyboard.press('Enter');
  await until(() => text(page, '#msg'), (v) => v === 'Success! Now click Log In.');
  assert.equal(await attr(page, '#msg', 'role'), 'status');

  await tabTo(page, '#toggle-text');
  await page.keyboard.press(' ');
  assert.equal(await text(page, '#auth-btn'), 'Log In');
  await tabTo(page, '#password', { back: true });
  await page.keyboard.press('Enter');
  await page.waitForURL(/dashboard\.html$/);
  await context.close();
});

test('the dashboard from the keyboard: every card, projector mode, full screen and out again, sign out', async () => {
  await seed();
  const account = await teacher({ timer: true, picker: true, buzzer: true, groups: true, expectations: true, prefix: 'keys' });
  const { context, page } = await openDashboard(env, account);
  await page.waitForFunction(() => document.querySelectorAll('#absent-list input').length === 3);

  // Tab goes round every control in page order, each showing its focus, and comes back.
  const stops = await tabCycle(page);
  const ids = stops.map((s) => s.id);
  for (const id of ['ticker-pause', 'projector-btn', 'picker-btn', 'groups-make', 'staff-notepad']) assert.ok(ids.includes(id), `${id} in ${ids}`);
  assert.ok(stops.some((s) => s.name === 'Shush'), 'the shush button is a stop');
  assert.ok(stops.some((s) => s.name === 'Sign Out'), 'Sign Out is a stop');
  assert.ok(ids.indexOf('projector-btn') < ids.indexOf('picker-btn') && ids.indexOf('picker-btn') < ids.indexOf('staff-notepad'));

  // The notice stops and starts again.
  await page.evaluate(() => document.activeElement?.blur());
  await tabTo(page, '#ticker-pause');
  await page.keyboard.press('Enter');
  assert.equal(await attr(page, '#ticker-pause', 'aria-pressed'), 'true');
  assert.equal(await noticeMoves(page), false, 'paused, the notice stands still');
  await page.keyboard.press('Enter');
  assert.equal(await attr(page, '#ticker-pause', 'aria-pressed'), 'false');
  assert.equal(await noticeMoves(page), true, 'the notice moves again');

  await tabTo(page, '#projector-btn');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
  assert.equal(await attr(page, '#projector-btn', 'aria-pressed'), 'true');
  await page.keyboard.press(' ');
  assert.equal(await attr(page, '#projector-btn', 'aria-pressed'), 'false');

  await tabTo(page, '#timer-card .fs-btn');
  await page.keyboard.press('Enter');
  await until(() => page.evaluate(() => document.fullscreenElement?.id), (v) => v === 'timer-card');
  // The button follows the engine's fullscreenchange event, which comes a frame after the element.
  assert.equal(await until(() => attr(page, '#timer-card .fs-btn', 'aria-pressed'), (v) => v === 'true'), 'true');
  await page.keyboard.press('Escape');
  await until(() => page.evaluate(() => document.fullscreenElement), (v) => v === null);
  assert.equal(await until(() => attr(page, '#timer-card .fs-btn', 'aria-pressed'), (v) => v === 'false'), 'false');

  // Timer: a preset, start, stop, reset; each heard once through the timer's status.
  await tabTo(page, '#timer-card [data-preset="0"]');
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '#display'), '01:00');
  assert.equal(await text(page, '#timer-status'), '⚡ Brain Break: 01:00');
  await tabTo(page, '#timer-run');
  await page.keyboard.press(' ');
  assert.equal(await text(page, '#timer-status'), 'Timer started at 01:00');
  await until(() => text(page, '#display'), (v) => v !== '01:00', { timeout: 5000 });
  await page.keyboard.press(' ');
  assert.match(await text(page, '#timer-status'), /^Timer stopped at 00:5\d$/);
  await tabTo(page, '#timer-reset');
  await page.keyboard.press('Enter');
  assert.equal(await text(page, '#display'), '01:00');
  assert.equal(await text(page, '#timer-status'), 'Timer reset to 01:00');

  await tabTo(page, '#picker-btn');
  await page.keyboard.press('Enter');
  const picked = await until(() => text(page, '#picker-status'), (v) => v !== '', { timeout: 5000 });
  assert.equal(picked, `Picked: ${await text(page, '#picked-name')}`);
  assert.ok(['Ann', 'Bo', 'Cy'].includes(await text(page, '#picked-name')));

  await tabTo(page, '#groups-make');
  await page.keyboard.press('Enter');
  await until(() => page.locator('#groups-output li').count(), (n) => n > 0);
  await tabTo(page, '#symbol-choices button');
  await page.keyboard.press(' ');
  await until(() => attr(page, '#symbol-choices button', 'aria-pressed'), (v) => v === 'true');

  // The shush button: Space starts the buzzer.
  await page.evaluate(() => {
    window.started = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () { window.started.push(this.id); return play.call(this); };
  });
  await tabTo(page, '.buzzer');
  await page.keyboard.press(' ');
  assert.deepEqual(await page.evaluate(() => window.started), ['buzzer-sound']);

  await tabTo(page, '.mood-b[data-vote="ok"]');
  await page.keyboard.press('Enter');
  await until(() => text(page, '#vote-status'), (v) => v === '✓ Vote Tracked!');
  assert.deepEqual(await page.$$eval('.mood-b', (b) => b.map((x) => x.getAttribute('aria-pressed'))), ['false', 'true', 'false']);
  assert.equal(await attr(page, '#vote-status', 'role'), 'status');

  await tabTo(page, '#staff-notepad');
  await page.keyboard.type('Typed with keys only');
  await until(() => text(page, '#save-status-text'), (v) => v === 'Saved to Cloud ✓', { timeout: 10000 });
  assert.equal(await attr(page, '#save-status-text', 'role'), 'status');
  // Tab leaves the note (no trap), and Sign Out is reached going back.
  await page.keyboard.press('Tab');
  assert.notEqual(await page.evaluate(() => document.activeElement?.id), 'staff-notepad');
  await tabTo(page, '#sign-out', { back: true });
  await page.keyboard.press('Enter');
  await page.waitForURL(/index\.html$/);
  await context.close();
});

test('the timer is heard when it starts and ends, not every second', async () => {
  const account = await teacher({ timer: true, prefix: 'keys' });
  const { context, page } = await openDashboard(env, account, { clock: true });
  await page.evaluate(() => {
    window.heard = [];
    new MutationObserver(() => window.heard.push(document.getElementById('timer-status').textContent))
      .observe(document.getElementById('timer-status'), { childList: true, characterData: true, subtree: true });
  });
  await pauseClock(page);
  await page.focus('#timer-card [data-preset="0"]');
  await page.keyboard.press('Enter');
  await page.focus('#timer-run');
  await page.keyboard.press('Enter');
  await page.clock.runFor(63000);
  assert.equal(await text(page, '#display'), '+00:02');
  assert.deepEqual(await page.evaluate(() => window.heard),
    ['⚡ Brain Break: 01:00', 'Timer started at 01:00', 'Time is up. ⚠️ Class Overtime']);
  assert.equal(await page.evaluate(() => document.getElementById('display').closest('[aria-live], [role="status"]')), null);
  await context.close();
});

test('the control deck from the keyboard: a module, the report and print, a roster cleaned and pushed, sounds, the notice', async () => {
  await seed();
  const account = await teacher({ prefix: 'deckkeys' });
  await sql("update public.rosters set student_names = '' where class_id = '8a'");
  const { context, page } = await openDeck(env, ADMIN);
  await page.evaluate(() => { window.printed = 0; window.print = () => { window.printed++; }; });
  const toggle = `#toggle-${account.id}-can_see_timer`;
  await page.waitForSelector(toggle);

  await tabTo(page, toggle);
  // Heard with its module and teacher.
  assert.equal(await page.locator(toggle).evaluate((b) => b.getAttribute('aria-labelledby').split(' ')
    .map((id) => document.getElementById(id).textContent).join(' ')), `OFF Timer Card ${account.email}`);
  await page.keyboard.press('Enter');
  await until(() => text(page, toggle), (v) => v === 'ON');
  assert.equal(await page.evaluate(() => document.activeElement.id), toggle.slice(1), 'the focus stays on the toggle');
  assert.deepEqual(await sql('select can_see_timer from public.profiles where id = $1', [account.id]), [{ can_see_timer: true }]);

  await tabTo(page, '#report-btn');
  await page.keyboard.press('Enter');
  await until(() => page.locator('#report-table-body tr').count(), (n) => n === 7);
  await tabTo(page, '#report-output button');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => window.printed), 1);

  await tabTo(page, '#admin-roster-text');
  await until(() => page.evaluate(() => !document.getElementById('roster-save-btn').disabled), (v) => v);
  await page.keyboard.type('Ann,Bo;Cy');
  await tabTo(page, 'button[onclick="cleanAndParseInput()"]', { back: true });
  await page.keyboard.press('Enter');
  assert.equal(await page.inputValue('#admin-roster-text'), 'Ann\nBo\nCy');
  await tabTo(page, '#roster-save-btn');
  await page.keyboard.press('Enter');
  await until(() => text(page, '#sync-status'), (v) => v === '✓ Synced!');

  await tabTo(page, '#buzzer-url-input');
  await page.keyboard.type('buzzer_hit.mp3');
  await tabTo(page, '#audio-save-btn');
  await page.keyboard.press(' ');
  await until(() => text(page, '#audio-status'), (v) => v === '✓ Sound Updated!');

  await tabTo(page, '#announcement-input');
  await page.keyboard.type('Keyboard notice');
  await tabTo(page, '#broadcast-save-btn');
  await page.keyboard.press('Enter');
  await until(() => text(page, '#announcement-status'), (v) => v === '✓ Broadcasted!');
  for (const id of ['report-status', 'sync-status', 'audio-status', 'announcement-status']) {
    assert.equal(await attr(page, `#${id}`, 'role'), 'status', id);
  }
  assert.deepEqual(await sql('select message from public.announcements where id = 1'), [{ message: 'Keyboard notice' }]);
  await context.close();
});
