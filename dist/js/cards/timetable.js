// The "Now and Next" card: the lesson on now, the time to the bell in words and as a bar, what
// comes next, a reminder before the end of a lesson, exam countdowns and exam mode. It redraws
// once a second on the second of the school's clock, and only what changed.
import { asCalendar, calendarFields } from '../timetable/calendar.js';
import { applySwapOp, applyTimetableOp, asSwaps, asTimetable, lessonKey, lessonText, swapKey } from '../timetable/lessons.js';
import { dayCache, durationWords, nowAndNext } from '../timetable/now-next.js';
import { keepGiven, reminderDue, reminderLine } from '../timetable/reminders.js';
import { applyExamsOp, asExams, countdown, examLine } from '../timetable/countdown.js';
import { clockNote, clockOffset } from '../timetable/clock-check.js';
import { schoolClock, timeText } from '../timetable/school-time.js';
import { readRow, retryPause } from '../reads.js';
import { serviceClockSamples } from '../client.js';
import { NOT_LOADED_TEXT } from '../status-texts.js';
import { emit, on, saveStatusText } from './card-events.js';

const KEYS = ['timetable', 'swaps', 'exams'];

const CALENDAR_CACHE_KEY = 'slatewise-school-calendar';
const GIVEN_KEY = 'slatewise-timetable-reminders';
const CALENDAR_EVERY_MS = 60000;
const REMINDER_CHOICES = [null, 1, 2, 3, 5, 10];
const WEEKDAY_NAMES = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'];

export const timetableCard = {
  id: 'timetable-card',
  title: 'Now and Next',
  flag: 'can_see_timetable',
  column: 'Timetable Card',
  fullScreen: true,
  markup: `
  <h3 class="card-title">Now and Next</h3>
  <div class="tt-now">
    <div id="tt-title" class="tt-title"></div>
    <div id="tt-lesson" class="tt-lesson"></div>
    <div id="tt-left" class="tt-left"></div>
    <div id="tt-bar" class="tt-bar" role="progressbar" aria-label="Time to the bell" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0">
      <div id="tt-bar-fill" class="tt-bar-fill"></div>
    </div>
  </div>
  <div id="tt-reminder" class="tt-reminder" hidden></div>
  <div class="tt-next"><strong>Next:</strong> <span id="tt-next"></span></div>
  <ul id="tt-exams" class="tt-exams"></ul>
  <div class="tt-actions"><button id="tt-time-left" class="preset-btn">Time left</button></div>
  <div id="tt-announce" class="sr-only" role="status"></div>
  <details id="tt-settings">
    <summary>My lessons</summary>
    <label>Reminder <select id="tt-reminder-minutes"></select></label>
    <fieldset class="tt-form"><legend>A lesson</legend>
      <label>Week <select id="tt-week"></select></label>
      <label>Day <select id="tt-day"></select></label>
      <label>Period <input id="tt-period" type="text" maxlength="40"></label>
      <label>Class <input id="tt-class" type="text" maxlength="40"></label>
      <label>Subject <input id="tt-subject" type="text" maxlength="40"></label>
      <label>Room <input id="tt-room" type="text" maxlength="40"></label>
      <button id="tt-save-lesson" class="preset-btn">Save lesson</button>
    </fieldset>
    <fieldset class="tt-form"><legend>A swap for one day</legend>
      <label>Date <input id="tt-swap-date" type="date"></label>
      <label>Period <input id="tt-swap-period" type="text" maxlength="40"></label>
      <label>Class <input id="tt-swap-class" type="text" maxlength="40"></label>
      <label>Subject <input id="tt-swap-subject" type="text" maxlength="40"></label>
      <label>Room <input id="tt-swap-room" type="text" maxlength="40"></label>
      <label><input id="tt-swap-cancelled" type="checkbox"> Cancelled</label>
      <button id="tt-save-swap" class="preset-btn">Save swap</button>
    </fieldset>
    <fieldset class="tt-form"><legend>An exam for my classes</legend>
      <label>Title <input id="tt-own-exam-title" type="text" maxlength="100"></label>
      <label>Date <input id="tt-own-exam-date" type="date"></label>
      <label>Start <input id="tt-own-exam-start" type="time"></label>
      <label>End <input id="tt-own-exam-end" type="time"></label>
      <button id="tt-add-exam" class="preset-btn">Add exam</button>
    </fieldset>
  </details>
  <div id="tt-clock" class="card-note"></div>
  <div id="tt-save-status" class="card-status" aria-live="polite"></div>
  <div id="tt-exam-mode" class="tt-exam-mode" hidden>
    <div id="tt-exam-title" class="tt-exam-title"></div>
    <div id="tt-exam-times" class="tt-exam-times"></div>
    <div id="tt-exam-left" class="tt-exam-left"></div>
    <div id="tt-exam-line" class="tt-exam-line" role="status"></div>
    <button id="tt-exam-leave" class="preset-btn">Leave exam mode</button>
  </div>`,
  keys: { timetable: applyTimetableOp, swaps: applySwapOp, exams: applyExamsOp },
  start: ({ store, client, userId }) => initTimetable({
    card: document.getElementById(timetableCard.id), store, userId,
    readCalendar: () => client.from('school_calendar').select('*').eq('id', 1),
    clockSamples: serviceClockSamples,
    // "Time left": the activity timer runs to the bell.
    startTimer: (seconds, label) => emit('timer-run-to', { seconds, label }),
    timerShown: () => document.getElementById('timer-card').style.display === 'flex',
  }),
};

/**
 * card: the card's element, its markup in place; store: the card store; readCalendar(): the
 * school_calendar query; clockSamples(): the service's answers against this clock;
 * startTimer(seconds, label); timerShown(); userId. Returns { stop }.
 */
function initTimetable({ card, store, readCalendar, clockSamples, startTimer, timerShown, userId }) {
  const el = (id) => card.querySelector(`#${id}`);
  const days = dayCache();
  let calendar = asCalendar(readCached());
  let calendarKnown = readCached() !== null;
  let calendarFailed = false;
  let offset = 0;
  let exams = [];
  let examMode = null;
  let timer = null;
  let calendarTimer = null;
  let given = readGiven();
  let stopped = false;
  const shown = new Map();

  function readCached() {
    try {
      const cached = JSON.parse(localStorage.getItem(CALENDAR_CACHE_KEY));
      return cached && cached.userId === userId ? cached.calendar : null;
    } catch {
      return null;
    }
  }

  function readGiven() {
    try {
      const kept = JSON.parse(localStorage.getItem(GIVEN_KEY));
      return kept && kept.userId === userId && Array.isArray(kept.keys) ? kept.keys : [];
    } catch {
      return [];
    }
  }

  // Sets a text only when it changed: a second's tick touches nothing else.
  function put(id, text) {
    if (shown.get(id) === text) return;
    shown.set(id, text);
    el(id).textContent = text;
  }

  // The same for hiding: writing `hidden` again, even unchanged, makes the engine restyle.
  function hide(id, hidden) {
    const key = `${id}:hidden`;
    if (shown.get(key) === hidden) return;
    shown.set(key, hidden);
    el(id).hidden = hidden;
  }

  // ---- The school's calendar: read at start and each minute; the last one read is kept ----

  let schoolExams = [];
  let calendarLoading = false;
  async function loadCalendar() {
    // One read at a time: the minute's read waits while a first one is still retrying.
    if (calendarLoading) return;
    calendarLoading = true;
    try {
      await readCalendarUntilKnown();
    } finally {
      calendarLoading = false;
    }
  }

  async function readCalendarUntilKnown() {
    for (let attempt = 0; ; attempt++) {
      const result = await readRow(readCalendar());
      // Signed out meanwhile: nothing more is kept on this computer.
      if (stopped) return;
      if (!result.failed) {
        calendarFailed = false;
        calendarKnown = true;
        const raw = calendarFields(result.row);
        calendar = asCalendar(raw);
        schoolExams = asExams(result.row?.exams);
        try {
          localStorage.setItem(CALENDAR_CACHE_KEY, JSON.stringify({ userId, calendar: raw, exams: result.row?.exams ?? [] }));
        } catch { /* storage full: keep going */ }
        draw();
        return;
      }
      calendarFailed = true;
      draw();
      if (calendarKnown) return; // the minute's read tries again
      await retryPause(attempt);
    }
  }

  try {
    schoolExams = asExams(JSON.parse(localStorage.getItem(CALENDAR_CACHE_KEY))?.exams);
  } catch { /* none kept */ }

  // ---- Drawing ----

  const timetable = () => asTimetable(store.value('timetable'));
  const swaps = () => asSwaps(store.value('swaps'));

  function draw() {
    const instant = Date.now() + offset;
    const now = nowAndNext(calendar, timetable(), swaps(), instant, days);
    put('tt-title', now.lesson?.cancelled ? `${now.title}: cancelled` : now.title);
    put('tt-lesson', now.state === 'lesson' && !now.lesson?.cancelled ? lessonText(now.lesson) : '');
    put('tt-left', leftText(now));
    const percent = now.elapsed === null ? 0 : Math.round(now.elapsed * 100);
    const bar = now.elapsed === null ? 'none' : percent;
    if (shown.get('bar') !== bar) {
      shown.set('bar', bar);
      el('tt-bar-fill').style.width = `${percent}%`;
      el('tt-bar').setAttribute('aria-valuenow', String(percent));
      hide('tt-bar', now.elapsed === null);
    }
    put('tt-next', now.next ? nextText(now.next) : 'Nothing planned');
    put('tt-announce', `${now.title}${now.lesson && !now.lesson.cancelled ? `: ${lessonText(now.lesson)}` : ''}`);

    const minutes = timetable().reminderMinutes;
    const held = examMode !== null;
    const due = held ? null : reminderDue(now, minutes, given);
    if (due) {
      given = keepGiven(given, due, now.date);
      if (!stopped) {
        try { localStorage.setItem(GIVEN_KEY, JSON.stringify({ userId, keys: given })); } catch { /* keep going */ }
      }
      chime();
    }
    const line = held ? '' : reminderLine(now, minutes);
    put('tt-reminder', line);
    hide('tt-reminder', line === '');

    hide('tt-time-left', !(timerShown() && leftText(now) !== ''));
    drawExams(instant);
    put('tt-clock', clockNote(offset));
    const status = saveStatusText(store, KEYS);
    put('tt-save-status', status || (calendarFailed && !calendarKnown ? NOT_LOADED_TEXT : ''));
    lastNow = now;
  }
  let lastNow = null;

  // The time to the next bell: in a lesson or a break, and before school; after school and on a
  // day without school the next bell is too far off to count.
  function leftText(now) {
    if (now.secondsLeft === null || now.state === 'after' || now.state === 'no-school') return '';
    return `${durationWords(now.secondsLeft)} ${now.state === 'before' ? 'to the bell' : 'left'}`;
  }

  function nextText(next) {
    const when = next.date === lastDate() ? timeText(next.period.start) : `${weekdayName(next.date)} ${timeText(next.period.start)}`;
    const what = next.lesson?.cancelled ? 'cancelled' : lessonText(next.lesson);
    return `${next.period.name}, ${when}${what ? `: ${what}` : ''}`;
  }
  const lastDate = () => schoolClock(Date.now() + offset, calendar.timeZone).date;
  const weekdayName = (date) => WEEKDAY_NAMES[(new Date(`${date}T12:00:00Z`).getUTCDay() + 6) % 7];

  function drawExams(instant) {
    exams = [...schoolExams, ...asExams(store.value('exams'))]
      .map((exam) => ({ exam, at: countdown(calendar, days, exam, instant) }))
      .filter((entry) => entry.at !== null)
      .sort((a, b) => a.at.startsAt - b.at.startsAt).slice(0, 5);
    const text = exams.map(({ exam, at }) => `${exam.title}|${at.text}`).join('\n');
    if (shown.get('exams') !== text) {
      shown.set('exams', text);
      const list = el('tt-exams');
      list.replaceChildren(...exams.map(({ exam, at }) => {
        const item = document.createElement('li');
        item.textContent = `${exam.title}: ${at.text} `;
        if (at.state !== 'days') {
          const button = document.createElement('button');
          button.className = 'link-btn';
          button.textContent = 'Exam mode';
          button.setAttribute('aria-label', `Exam mode: ${exam.title}`);
          button.addEventListener('click', () => enterExamMode(exam));
          item.append(button);
        }
        return item;
      }));
    }
    if (examMode) drawExamMode(instant);
  }

  // ---- Exam mode: full screen, large type, a line at 30, 10 and 5 minutes ----

  function enterExamMode(exam) {
    examMode = exam;
    document.body.dataset.examMode = 'on';
    const view = el('tt-exam-mode');
    view.hidden = false;
    put('tt-exam-title', exam.title);
    put('tt-exam-times', `${timeText(exam.start)} to ${timeText(exam.end)}`);
    drawExamMode(Date.now() + offset);
    view.requestFullscreen?.().catch(() => {});
    el('tt-exam-leave').focus();
  }

  function leaveExamMode() {
    if (!examMode) return;
    examMode = null;
    delete document.body.dataset.examMode;
    el('tt-exam-mode').hidden = true;
    if (document.fullscreenElement === el('tt-exam-mode')) document.exitFullscreen();
  }

  function drawExamMode(instant) {
    const at = countdown(calendar, days, examMode, instant);
    if (!at) {
      put('tt-exam-left', 'Time is up');
      put('tt-exam-line', '');
      return;
    }
    put('tt-exam-left', at.text);
    put('tt-exam-line', at.state === 'running' ? examLine(at.secondsLeft) : '');
  }

  document.addEventListener('fullscreenchange', () => {
    if (examMode && document.fullscreenElement !== el('tt-exam-mode')) leaveExamMode();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && examMode) leaveExamMode();
  });
  el('tt-exam-leave').addEventListener('click', leaveExamMode);

  // ---- The reminder's sound: a short tone, no file to load ----

  function chime() {
    try {
      const context = new AudioContext();
      const tone = context.createOscillator();
      const volume = context.createGain();
      tone.frequency.value = 880;
      volume.gain.setValueAtTime(0.2, context.currentTime);
      volume.gain.exponentialRampToValueAtTime(0.001, context.currentTime + 0.4);
      tone.connect(volume).connect(context.destination);
      tone.start();
      tone.stop(context.currentTime + 0.4);
      tone.onended = () => context.close();
    } catch { /* no audio output: the line still shows */ }
  }

  // ---- The tick: on the second of the school's clock, so no drift over a day ----

  function tick() {
    offset = clockOffset(clockSamples());
    const shownNow = card.style.display === 'flex';
    // The calendar is read only by dashboards that show the card, then each minute while shown.
    if (shownNow && calendarTimer === null) {
      loadCalendar();
      calendarTimer = setInterval(() => { if (card.style.display === 'flex') loadCalendar(); }, CALENDAR_EVERY_MS);
    }
    if (shownNow) draw();
    const instant = Date.now() + offset;
    timer = setTimeout(tick, 1000 - (instant % 1000) + 2);
  }

  // ---- The teacher's own lessons, swaps and exams ----

  const minutesSelect = el('tt-reminder-minutes');
  for (const minutes of REMINDER_CHOICES) {
    minutesSelect.append(new Option(minutes === null ? 'None' : `${minutes} min before the end`, minutes ?? ''));
  }
  minutesSelect.addEventListener('change', () => {
    const value = minutesSelect.value === '' ? null : Number(minutesSelect.value);
    store.change('timetable', { type: 'reminder', minutes: value });
  });
  for (let week = 1; week <= 4; week++) el('tt-week').append(new Option(`Week ${week}`, week));
  WEEKDAY_NAMES.forEach((name, index) => el('tt-day').append(new Option(name, index + 1)));

  const details = (prefix) => ({ class: el(`${prefix}-class`).value, subject: el(`${prefix}-subject`).value, room: el(`${prefix}-room`).value });
  el('tt-save-lesson').addEventListener('click', () => {
    const period = el('tt-period').value.trim();
    if (period === '') return;
    store.change('timetable', { type: 'lesson', key: lessonKey(Number(el('tt-week').value), Number(el('tt-day').value), period), details: details('tt') });
  });
  el('tt-save-swap').addEventListener('click', () => {
    const date = el('tt-swap-date').value;
    const period = el('tt-swap-period').value.trim();
    if (!date || period === '') return;
    store.change('swaps', {
      type: 'swap', key: swapKey(date, period), details: details('tt-swap'), cancelled: el('tt-swap-cancelled').checked, today: lastDate(),
    });
  });
  el('tt-add-exam').addEventListener('click', () => {
    const exam = {
      title: el('tt-own-exam-title').value.trim(), date: el('tt-own-exam-date').value,
      start: el('tt-own-exam-start').value, end: el('tt-own-exam-end').value,
    };
    if (asExams([exam]).length === 0) return;
    store.change('exams', { type: 'add', exam, today: lastDate() });
  });
  el('tt-time-left').addEventListener('click', () => {
    if (lastNow?.secondsLeft) startTimer(lastNow.secondsLeft, `⏰ ${lastNow.title}`);
  });

  on('card-state', (key) => {
    if (key === null || KEYS.includes(key)) {
      const minutes = timetable().reminderMinutes;
      if (document.activeElement !== minutesSelect) minutesSelect.value = minutes === null ? '' : String(minutes);
      if (card.style.display === 'flex') draw();
    }
  });

  tick();
  return {
    stop() {
      stopped = true;
      clearTimeout(timer);
      clearInterval(calendarTimer);
      leaveExamMode();
    },
    draw,
  };
}
