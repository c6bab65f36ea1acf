// Now and Next in Chromium with a fake clock: a school day in London with its bells, the
// reminder once across a restart, exam mode, the clock check and a start without network. The
// service's Date header follows the fake clock (or runs off it by a chosen amount).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sql } from '../support/backend.mjs';
import { BACKEND_URL, openPage, sessionFor, storeSession } from '../support/browser.mjs';
import { dashboardLoaded, teacher, until, usePages } from './harness.mjs';

const env = usePages();

const CALENDAR = {
  time_zone: 'Europe/London',
  cycle_weeks: 2,
  cycle_start: '2026-09-07',
  schedules: {
    Normal: [
      { name: 'P1', start: '08:50', end: '09:50' },
      { name: 'P2', start: '09:50', end: '10:50' },
      { name: 'Break', start: '10:50', end: '11:10', lesson: false },
      { name: 'P3', start: '11:10', end: '12:10' },
      { name: 'P4', start: '13:00', end: '14:00' },
      { name: 'P5', start: '14:00', end: '15:00' },
    ],
  },
  weekdays: { 1: 'Normal', 2: 'Normal', 3: 'Normal', 4: 'Normal', 5: 'Normal' },
  exams: [{ title: 'Maths paper 1', date: '2026-09-07', start: '13:10', end: '14:40' }],
};
const LESSONS = {
  lessons: { '1-1-P1': { class: '8A', subject: 'Maths', room: '12' }, '1-1-P4': { class: '9C', subject: 'Science' } },
  reminderMinutes: 5,
};

async function timetableTeacher(prefix) {
  await sql(`insert into public.school_calendar (id, time_zone, cycle_weeks, cycle_start, schedules, weekdays, exams)
    values (1, $1, $2, $3, $4, $5, $6) on conflict (id) do update set time_zone = excluded.time_zone,
    cycle_weeks = excluded.cycle_weeks, cycle_start = excluded.cycle_start, schedules = excluded.schedules,
    weekdays = excluded.weekdays, exams = excluded.exams`,
  [CALENDAR.time_zone, CALENDAR.cycle_weeks, CALENDAR.cycle_start, JSON.stringify(CALENDAR.schedules),
    JSON.stringify(CALENDAR.weekdays), JSON.stringify(CALENDAR.exams)]);
  const account = await teacher({ timer: true, noiseMeter: true, timetable: true, prefix });
  await sql(`insert into public.card_state (owner_id, key, value) values ($1, 'timetable', $2)`, [account.id, JSON.stringify(LESSONS)]);
  return account;
}

/**
 * Opens the dashboard on a fake clock and stops that clock at a London time, once the page has
 * loaded (a load under load takes seconds), in `context` when given (a restart: the same storage).
 * skewMs: how far the service's clock runs ahead of this one; offline: no service at all.
 */
async function openAt(account, isoTime, { context: reused, skewMs = 0, offline = false } = {}) {
  const { context, page } = reused ? { context: reused, page: await reused.newPage() } : await openPage(env.browser);
  if (!reused) await storeSession(context, await sessionFor(account.email, account.password));
  const target = Date.parse(isoTime);
  // The page's time as the test knows it: flowing from the install until the pause, then moved by the test.
  const installed = { at: target - 60000, real: Date.now() };
  page.fakeNow = () => page.pausedAt ?? installed.at + (Date.now() - installed.real);
  await page.clock.install({ time: installed.at });
  // The clock belongs to the context, and a new page of it replays the last page's pause: time
  // would stand still through the load, the card drawn only if its state happened to come after
  // the profile. A restart's clock runs from the install, as a fresh start's does.
  if (reused) await page.clock.resume();
  await page.addInitScript(() => {
    // Counts the reminder's sounds: the real AudioContext still plays them.
    window.chimes = 0;
    const Real = window.AudioContext;
    window.AudioContext = function (...args) { window.chimes++; return new Real(...args); };
  });
  await page.route(`${BACKEND_URL}/**`, async (route) => {
    if (offline) return route.abort('internetdisconnected');
    // A read still under way when the test closes its context ends here, not as an unhandled error.
    const response = await route.fetch().catch(() => null);
    if (!response) return route.abort().catch(() => {});
    return route.fulfill({ response, headers: { ...response.headers(), date: new Date(page.fakeNow() + skewMs).toUTCString() } })
      .catch(() => {});
  });
  await page.goto(env.server.url('dashboard.html'));
  if (!offline) await dashboardLoaded(page);
  // Drawn from the school's calendar: this load's, or without network the last load's.
  await page.waitForFunction(() => localStorage.getItem('slatewise-school-calendar') !== null
    && document.getElementById('tt-title')?.textContent !== '', null, { timeout: 20000 });
  await page.clock.pauseAt(target - 1000);
  page.pausedAt = target - 1000;
  // The card draws 2 ms into each second of the school's clock.
  await run(page, 1010);
  return { context, page };
}

async function run(page, ms) {
  await page.clock.runFor(ms);
  page.pausedAt += ms;
}

// Jumps to a London time (timers due on the way fire once) and lets the card draw that second.
async function jumpTo(page, isoTime) {
  const jump = Date.parse(isoTime) - 1000 - page.pausedAt;
  await page.clock.fastForward(jump);
  page.pausedAt += jump;
  await run(page, 1010);
}

const card = (page) => page.evaluate(() => ({
  title: document.getElementById('tt-title').textContent,
  lesson: document.getElementById('tt-lesson').textContent,
  left: document.getElementById('tt-left').textContent,
  next: document.getElementById('tt-next').textContent,
  reminder: document.getElementById('tt-reminder').hidden ? '' : document.getElementById('tt-reminder').textContent,
  clock: document.getElementById('tt-clock').textContent,
  chimes: window.chimes,
}));

test('a school day: the bell to the second, one reminder across a restart, the break and after school', async () => {
  const account = await timetableTeacher('tt-day');
  const { context, page } = await openAt(account, '2026-09-07T08:49:58+01:00');
  try {
    assert.deepEqual(await card(page), {
      title: 'Before school', lesson: '', left: '2 seconds to the bell', next: 'P1, 08:50: 8A Maths, Room 12',
      reminder: '', clock: '', chimes: 0,
    });
    await run(page, 1000);
    assert.equal((await card(page)).title, 'Before school', 'one second before the bell');
    await run(page, 1000);
    assert.deepEqual(await card(page), {
      title: 'P1', lesson: '8A Maths, Room 12', left: '1 hour left', next: 'P2, 09:50', reminder: '', clock: '', chimes: 0,
    });

    await jumpTo(page, '2026-09-07T09:45:00+01:00');
    const reminded = await card(page);
    assert.equal(reminded.reminder, '5 minutes left: 8A Maths, Room 12 ends at 09:50');
    assert.equal(reminded.chimes, 1);
    await run(page, 5000);
    assert.equal((await card(page)).chimes, 1, 'one sound, not one a second');
    await page.close();

    // The app restarted inside the reminder's window: the line, but no second sound.
    const { page: again } = await openAt(account, '2026-09-07T09:47:00+01:00', { context });
    const restarted = await card(again);
    assert.equal(restarted.reminder, '3 minutes left: 8A Maths, Room 12 ends at 09:50');
    assert.equal(restarted.chimes, 0);

    await jumpTo(again, '2026-09-07T09:50:00+01:00');
    assert.deepEqual(await card(again), {
      title: 'P2', lesson: '', left: '1 hour left', next: 'P3, 11:10', reminder: '', clock: '', chimes: 0,
    });
    await jumpTo(again, '2026-09-07T10:55:00+01:00');
    assert.deepEqual([(await card(again)).title, (await card(again)).left], ['Break', '15 minutes left']);
    await jumpTo(again, '2026-09-07T15:00:00+01:00');
    assert.deepEqual([(await card(again)).title, (await card(again)).next], ['After school', 'P1, Tuesday 08:50']);

    // "Time left" runs the activity timer to the bell.
    await jumpTo(again, '2026-09-08T08:40:00+01:00');
    await again.click('#tt-time-left');
    await run(again, 1000);
    assert.equal(await again.textContent('#display'), '09:59');
  } finally {
    await context.close();
  }
});

test('exam mode: large, its lines at 30, 10 and 5 minutes, reminders and noise alerts held back, Escape leaves', async () => {
  const account = await timetableTeacher('tt-exam');
  const { context, page } = await openAt(account, '2026-09-07T13:50:00+01:00');
  try {
    // From the keyboard: Tab to the exam's button (every stop showing its focus) and Enter.
    for (let i = 0; ; i++) {
      assert.ok(i < 80, 'the Exam mode button is reached with Tab');
      await page.keyboard.press('Tab');
      const stop = await page.evaluate(() => ({
        exam: document.activeElement?.getAttribute('aria-label') === 'Exam mode: Maths paper 1',
        outline: getComputedStyle(document.activeElement).outlineStyle !== 'none',
      }));
      assert.ok(stop.outline, 'the focus shows');
      if (stop.exam) break;
    }
    await page.keyboard.press('Enter');
    const shown = await page.evaluate(() => ({
      view: !document.getElementById('tt-exam-mode').hidden,
      fullScreen: document.fullscreenElement?.id ?? null,
      held: document.body.dataset.examMode,
      title: document.getElementById('tt-exam-title').textContent,
      times: document.getElementById('tt-exam-times').textContent,
      left: document.getElementById('tt-exam-left').textContent,
    }));
    assert.deepEqual(shown, { view: true, fullScreen: 'tt-exam-mode', held: 'on', title: 'Maths paper 1', times: '13:10 to 14:40', left: '50 minutes left' });

    const lines = [];
    for (const time of ['13:56:00', '14:10:00', '14:30:00', '14:35:00']) {
      await jumpTo(page, `2026-09-07T${time}+01:00`);
      lines.push(await page.textContent('#tt-exam-line'));
    }
    assert.deepEqual(lines, ['', '30 minutes left', '10 minutes left', '5 minutes left']);
    const held = await card(page);
    assert.equal(held.chimes, 0, 'P4\'s reminder (13:55) was held back');

    await page.keyboard.press('Escape');
    await run(page, 1000);
    assert.deepEqual(await page.evaluate(() => [document.getElementById('tt-exam-mode').hidden, document.body.dataset.examMode ?? null]),
      [true, null]);
  } finally {
    await context.close();
  }
});

test('a lesson entered from the keyboard alone shows as Next and is stored', async () => {
  const account = await timetableTeacher('tt-keys');
  const { context, page } = await openAt(account, '2026-09-07T09:00:00+01:00');
  try {
    // Tab to a control (every stop showing its focus); the form keeps Week 1 and Monday, today.
    const tabTo = async (selector) => {
      for (let i = 0; ; i++) {
        assert.ok(i < 80, `${selector} is reached with Tab`);
        await page.keyboard.press('Tab');
        const stop = await page.evaluate((wanted) => ({
          here: document.activeElement?.matches(wanted) ?? false,
          outline: getComputedStyle(document.activeElement).outlineStyle !== 'none',
        }), selector);
        assert.ok(stop.outline, 'the focus shows');
        if (stop.here) return;
      }
    };
    await tabTo('#tt-settings summary');
    await page.keyboard.press('Enter');
    for (const [field, text] of [['#tt-period', 'P2'], ['#tt-class', '7C'], ['#tt-subject', 'Art'], ['#tt-room', '3']]) {
      await tabTo(field);
      await page.keyboard.type(text);
    }
    await tabTo('#tt-save-lesson');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('#tt-next'), 'P2, 09:50: 7C Art, Room 3');
    const stored = await until(async () => (await sql(`select value from public.card_state where owner_id = $1 and key = 'timetable'`,
      [account.id]))[0].value.lessons['1-1-P2'], (lesson) => lesson !== undefined);
    assert.deepEqual(stored, { class: '7C', subject: 'Art', room: '3' });
  } finally {
    await context.close();
  }
});

test('a computer clock two minutes fast: the board goes by the school\'s time and says so', async () => {
  const account = await timetableTeacher('tt-clock');
  const { context, page } = await openAt(account, '2026-09-07T08:51:00+01:00', { skewMs: -120000 });
  try {
    await run(page, 2000);
    const shown = await card(page);
    assert.equal(shown.clock, "This computer's clock is 2 minutes fast; the board uses the school's time");
    assert.equal(shown.title, 'Before school');
  } finally {
    await context.close();
  }
});

test('without network the day goes on from the last load', async () => {
  const account = await timetableTeacher('tt-offline');
  const { context, page } = await openAt(account, '2026-09-07T08:30:00+01:00');
  try {
    await page.close();
    const { page: offline } = await openAt(account, '2026-09-07T09:00:00+01:00', { context, offline: true });
    await run(offline, 1000);
    const shown = await card(offline);
    assert.deepEqual([shown.title, shown.lesson], ['P1', '8A Maths, Room 12']);
  } finally {
    await context.close();
  }
});
