// The school day's logic over fixed dates, in a school in London while this process runs in
// another zone (ctest sets TZ), so a time that depends on the computer's zone shows up wrong.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import ICAL from 'ical.js';
import { asCalendar, cycleWeek } from '../../dist/js/timetable/calendar.js';
import { asTimetable, asSwaps, applySwapOp, lessonText, swapKey } from '../../dist/js/timetable/lessons.js';
import { nowAndNext, dayCache } from '../../dist/js/timetable/now-next.js';
import { keepGiven, reminderDue, reminderLine } from '../../dist/js/timetable/reminders.js';
import { asExams, countdown, examLine } from '../../dist/js/timetable/countdown.js';
import { clockNote, clockOffset, clockSample } from '../../dist/js/timetable/clock-check.js';
import { rangesFromICal } from '../../dist/js/timetable/ical-import.js';
import { changesText, parseChanges, parseRanges, parseSchedules, schedulesText } from '../../dist/js/timetable/calendar-text.js';

const at = (text) => Date.parse(text); // always with its UTC offset, independent of the code under test

const SCHOOL = {
  timeZone: 'Europe/London',
  cycleWeeks: 2,
  cycleStart: '2026-09-09', // a Wednesday: the rotation counts from that week's Monday
  holidayRule: 'pause',
  schedules: {
    Normal: [
      { name: 'P1', start: '08:50', end: '09:50' },
      { name: 'P2', start: '09:50', end: '10:50' },
      { name: 'Break', start: '10:50', end: '11:10', lesson: false },
      { name: 'P3', start: '11:10', end: '12:10' },
      { name: 'P4', start: '13:00', end: '14:00' },
      { name: 'P5', start: '14:00', end: '15:00' },
    ],
    Short: [
      { name: 'P1', start: '08:50', end: '09:30' },
      { name: 'P2', start: '09:30', end: '10:10' },
    ],
  },
  weekdays: { 1: 'Normal', 2: 'Normal', 3: 'Normal', 4: 'Normal', 5: 'Normal' },
  terms: [{ start: '2026-09-07', end: '2026-12-18' }, { start: '2027-01-05', end: '2027-04-01' }],
  holidays: [
    { start: '2026-10-26', end: '2026-10-30', name: 'Half term' },
    { start: '2026-11-11', name: 'Staff training' },
  ],
  changes: [
    { date: '2026-12-18', schedule: 'Short', name: 'Last day of term' },
    { date: '2026-11-14', schedule: 'Normal', weekday: 3, name: 'Make-up day' },
  ],
};

const TEACHER = asTimetable({
  lessons: {
    '1-1-P1': { class: '8A', subject: 'Maths', room: '12' },
    '2-1-P1': { class: '9C', subject: 'Science', room: 'Lab 2' },
    '1-3-P2': { class: '7B', subject: 'Art', room: 'Studio' },
    '2-3-P2': { class: '10D', subject: 'History', room: '4' },
    '1-4-P5': { class: '11E', subject: 'French' },
    '1-5-P1': { class: '8A', subject: 'Maths', room: '12' },
    '2-5-P1': { class: '9C', subject: 'Science', room: 'Lab 2' },
  },
  reminderMinutes: 5,
});

const calendar = asCalendar(SCHOOL);
const days = dayCache();
const now = (instant, { school = calendar, swaps = {} } = {}) => nowAndNext(school, TEACHER, asSwaps(swaps), instant, days);
const brief = (n) => ({
  state: n.state, title: n.title, date: n.date, lesson: lessonText(n.lesson), secondsLeft: n.secondsLeft,
  next: n.next && { date: n.next.date, period: n.next.period.name, lesson: lessonText(n.next.lesson), startsAt: new Date(n.next.startsAt).toISOString() },
});
const weekOf = (date, rule = 'pause') => cycleWeek(asCalendar({ ...SCHOOL, holidayRule: rule }), date);

// Runs a board over a stretch of time, one tick a second, as the card does, keeping what it gave
// the way the card keeps it (as text, across a restart at `restartAt`).
function remindersOver(from, to, { swapsAt = () => ({}), restartAt = null } = {}) {
  let stored = '[]';
  let given = [];
  const lines = [];
  for (let t = from; t <= to; t += 1000) {
    if (t === restartAt) given = JSON.parse(stored);
    const n = now(t, { swaps: swapsAt(t) });
    const key = reminderDue(n, TEACHER.reminderMinutes, given);
    if (key) {
      given = keepGiven(given, key, n.date);
      stored = JSON.stringify(given);
      lines.push(reminderLine(n, TEACHER.reminderMinutes));
    }
  }
  return lines;
}

const ICS = (events) => `BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//School//Calendar//EN\r\n${events}END:VCALENDAR\r\n`;
const EVENT = (body) => `BEGIN:VEVENT\r\nUID:${Math.random()}\r\nDTSTAMP:20260101T000000Z\r\n${body}END:VEVENT\r\n`;

const CASES = [
  // Rotation: A is 1, B is 2.
  ['the start week is A even when the start date is mid-week', () => weekOf('2026-09-07'), 1],
  ['week 2 is B', () => weekOf('2026-09-18'), 2],
  ['week 3 is A again', () => weekOf('2026-09-21'), 1],
  ['week 4 is B', () => weekOf('2026-09-30'), 2],
  ['the week before half term is A', () => weekOf('2026-10-23'), 1],
  ['a holiday week does not advance the cycle: the week after half term is B', () => weekOf('2026-11-02'), 2],
  ['when the school counts holiday weeks, the week after half term is A', () => weekOf('2026-11-02', 'continue'), 1],
  ['the winter break pauses too: the new year starts on A', () => weekOf('2027-01-05'), 1],
  ['counting every week, the new year starts on B', () => weekOf('2027-01-05', 'continue'), 2],
  ['a lone holiday day does not stop its week counting', () => weekOf('2026-11-16'), 2],

  // Now and next.
  ['A week Monday, first lesson', () => brief(now(at('2026-09-07T08:55:00+01:00'))), {
    state: 'lesson', title: 'P1', date: '2026-09-07', lesson: '8A Maths, Room 12', secondsLeft: 55 * 60,
    next: { date: '2026-09-07', period: 'P2', lesson: '', startsAt: '2026-09-07T08:50:00.000Z' } }],
  ['B week Monday, the same period has the B lesson', () => brief(now(at('2026-09-14T08:55:00+01:00'))).lesson, '9C Science, Room Lab 2'],
  ['before school', () => brief(now(at('2026-09-07T07:30:00+01:00'))), {
    state: 'before', title: 'Before school', date: '2026-09-07', lesson: '', secondsLeft: 80 * 60,
    next: { date: '2026-09-07', period: 'P1', lesson: '8A Maths, Room 12', startsAt: '2026-09-07T07:50:00.000Z' } }],
  ['a named break counts down to the next bell', () => { const n = now(at('2026-09-07T11:00:00+01:00')); return [n.state, n.title, n.secondsLeft, n.next.period.name]; },
    ['break', 'Break', 600, 'P3']],
  ['a gap between periods is a break too', () => { const n = now(at('2026-09-07T12:30:00+01:00')); return [n.state, n.title, n.secondsLeft]; },
    ['break', 'Break', 30 * 60]],
  ['the last second of the last period of the day', () => brief(now(at('2026-09-10T14:59:59+01:00'))), {
    state: 'lesson', title: 'P5', date: '2026-09-10', lesson: '11E French', secondsLeft: 1,
    next: { date: '2026-09-11', period: 'P1', lesson: '8A Maths, Room 12', startsAt: '2026-09-11T07:50:00.000Z' } }],
  ['at the bell: after school, next is the first period of the next day', () => brief(now(at('2026-09-10T15:00:00+01:00'))), {
    state: 'after', title: 'After school', date: '2026-09-10', lesson: '', secondsLeft: 17 * 3600 + 50 * 60,
    next: { date: '2026-09-11', period: 'P1', lesson: '8A Maths, Room 12', startsAt: '2026-09-11T07:50:00.000Z' } }],
  ['Friday after school: next is Monday, the B week', () => brief(now(at('2026-09-11T16:00:00+01:00'))).next,
    { date: '2026-09-14', period: 'P1', lesson: '9C Science, Room Lab 2', startsAt: '2026-09-14T07:50:00.000Z' }],
  ['a holiday shows its name', () => { const n = now(at('2026-10-27T10:00:00Z')); return [n.state, n.title, n.next.date]; },
    ['no-school', 'Half term', '2026-11-02']],
  ['a weekend says no school', () => now(at('2026-09-12T10:00:00+01:00')).title, 'No school today'],
  ['outside every term there is no school', () => now(at('2026-12-22T10:00:00Z')).title, 'No school today'],
  ['a one-off short day runs its own bells', () => { const n = now(at('2026-12-18T09:35:00Z')); return [n.title, lessonText(n.lesson), n.secondsLeft]; },
    ['P2', '', 35 * 60]],
  ['a short day ends at its own last bell', () => now(at('2026-12-18T10:10:00Z')).state, 'after'],
  ['a Saturday make-up day runs the Wednesday lessons', () => { const n = now(at('2026-11-14T10:00:00Z')); return [n.title, lessonText(n.lesson)]; },
    ['P2', '7B Art, Room Studio']],

  // Time zone and daylight saving: the school's clock, never this computer's.
  ['the Friday before the clocks go back, in summer time', () => brief(now(at('2026-10-23T07:50:00Z'))).title, 'P1'],
  ['the Monday after the clocks went back, in winter time', () => brief(now(at('2026-11-02T08:50:00Z'))), {
    state: 'lesson', title: 'P1', date: '2026-11-02', lesson: '9C Science, Room Lab 2', secondsLeft: 3600,
    next: { date: '2026-11-02', period: 'P2', lesson: '', startsAt: '2026-11-02T09:50:00.000Z' } }],
  ['the weekend the clocks go forward: Friday to Monday is an hour shorter', () => {
    const n = now(at('2027-03-26T15:00:00Z'));
    return [n.next.date, new Date(n.next.startsAt).toISOString(), n.secondsLeft];
  }, ['2027-03-29', '2027-03-29T07:50:00.000Z', (2 * 24 + 16) * 3600 + 50 * 60]],
  ['the weekend the clocks go back: Friday to Monday is an hour longer', () => now(at('2026-10-23T14:00:00Z')).secondsLeft,
    (9 * 24 + 18) * 3600 + 50 * 60],
  ['bells that ring a minute late move every bell', () => ['08:50:30', '09:50:30', '09:51:00'].map((time) =>
    now(at(`2026-09-07T${time}+01:00`), { school: asCalendar({ ...SCHOOL, bellOffsetSeconds: 60 }) }).title), ['Before school', 'P1', 'P2']],

  // Swaps.
  ['a cancelled lesson', () => now(at('2026-09-07T09:00:00+01:00'), { swaps: { [swapKey('2026-09-07', 'P1')]: { cancelled: true } } }).lesson.cancelled, true],
  ['a swapped room', () => lessonText(now(at('2026-09-07T09:00:00+01:00'), { swaps: { [swapKey('2026-09-07', 'P1')]: { class: '8A', subject: 'Maths', room: 'Hall' } } }).lesson),
    '8A Maths, Room Hall'],
  ['past swaps drop off when the list is written', () => Object.keys(applySwapOp({ '2026-09-01|P1': { room: 'x' } }, { type: 'swap', key: '2026-09-07|P2', details: { room: '3' } }, '2026-09-07')),
    ['2026-09-07|P2']],

  // Reminders: exactly one per lesson.
  ['one reminder per lesson over a whole morning', () => remindersOver(at('2026-09-07T08:40:00+01:00'), at('2026-09-07T11:20:00+01:00')),
    ['5 minutes left: 8A Maths, Room 12 ends at 09:50']],
  ['a restart inside the reminder window gives no second reminder', () =>
    remindersOver(at('2026-09-07T09:44:00+01:00'), at('2026-09-07T09:50:00+01:00'), { restartAt: at('2026-09-07T09:47:00+01:00') }),
  ['5 minutes left: 8A Maths, Room 12 ends at 09:50']],
  ['a board started late in the window gives the reminder once', () => remindersOver(at('2026-09-07T09:48:00+01:00'), at('2026-09-07T09:52:00+01:00')),
    ['2 minutes left: 8A Maths, Room 12 ends at 09:50']],
  ['no reminder for a cancelled lesson', () => remindersOver(at('2026-09-07T09:40:00+01:00'), at('2026-09-07T09:50:00+01:00'),
    { swapsAt: () => ({ '2026-09-07|P1': { cancelled: true } }) }), []],
  ['a swap after its reminder fired: the line shows the swapped room, no second sound', () => {
    const swapped = { '2026-09-07|P1': { class: '8A', subject: 'Maths', room: 'Hall' } };
    const given = keepGiven([], '2026-09-07|P1', '2026-09-07');
    const n = now(at('2026-09-07T09:47:00+01:00'), { swaps: swapped });
    return [reminderDue(n, 5, given), reminderLine(n, 5)];
  }, [null, '3 minutes left: 8A Maths, Room Hall ends at 09:50']],
  ['a lesson cancelled after its reminder fired shows no line', () =>
    reminderLine(now(at('2026-09-07T09:47:00+01:00'), { swaps: { '2026-09-07|P1': { cancelled: true } } }), 5), ''],
  ['yesterday\'s reminders are forgotten', () => keepGiven(['2026-09-04|P1', '2026-09-07|P1'], '2026-09-07|P2', '2026-09-07'),
    ['2026-09-07|P1', '2026-09-07|P2']],

  // Empty or broken calendars never break the board.
  ['an empty calendar', () => brief(nowAndNext(asCalendar(null), asTimetable(null), asSwaps(null), at('2026-09-07T09:00:00Z'))), {
    state: 'no-school', title: 'No school today', date: '2026-09-07', lesson: '', secondsLeft: null, next: null }],
  ['an unknown zone and a rotation out of range are read safely', () => {
    const c = asCalendar({ ...SCHOOL, timeZone: 'Mars/Olympus', cycleWeeks: 9 });
    return [c.timeZone, c.cycleWeeks];
  }, ['UTC', 4]],

  // Exams.
  ['an exam days away counts school days, not the holiday', () => countdown(calendar, days, asExams([{ title: 'Maths', date: '2026-11-12', start: '09:00', end: '10:30' }])[0], at('2026-11-09T12:00:00Z')).text,
    'In 2 school days'],
  ['on the day it counts hours and minutes', () => countdown(calendar, days, asExams([{ title: 'Maths', date: '2026-11-12', start: '09:00', end: '10:30' }])[0], at('2026-11-12T07:50:00Z')).text,
    'Starts in 1 hour 10 minutes'],
  ['while it runs it counts down to the end', () => countdown(calendar, days, asExams([{ title: 'Maths', date: '2026-11-12', start: '09:00', end: '10:30' }])[0], at('2026-11-12T10:00:00Z')).text,
    '30 minutes left'],
  ['the exam lines at 30, 10 and 5 minutes', () => [31 * 60, 30 * 60, 11 * 60, 10 * 60, 301, 300, 1].map(examLine),
    ['', '30 minutes left', '30 minutes left', '10 minutes left', '10 minutes left', '5 minutes left', '5 minutes left']],

  // One clock for the school.
  ['a service 2 minutes behind this clock, one slow answer among five', () => {
    const samples = [0, 1, 2, 3].map((i) => clockSample(1000 * i, 1000 * i + 100, new Date(1000 * i - 120000).toUTCString()));
    samples.push(clockSample(10000, 19000, new Date(10000 - 120000).toUTCString()));
    return clockNote(clockOffset(samples));
  }, "This computer's clock is 2 minutes fast; the board uses the school's time"],
  ['clocks within 30 seconds are trusted', () => clockOffset([clockSample(0, 100, new Date(25000).toUTCString())]), 0],
  ['a missing Date header is no sample', () => clockSample(0, 10, undefined), null],

  // The control deck's lines.
  ['schedules written as lines read back the same', () => asCalendar({ ...SCHOOL, schedules: parseSchedules(schedulesText(SCHOOL.schedules)).schedules }).schedules,
    calendar.schedules],
  ['changes written as lines read back the same', () => parseChanges(changesText(SCHOOL.changes), SCHOOL.schedules).changes, SCHOOL.changes],
  ['lines the deck cannot read are named, and the rest kept', () => {
    const holidays = parseRanges('2026-10-30 2026-10-26 Back to front\n2026-11-11 Staff day', 'Holidays');
    const changes = parseChanges('2026-12-18 | Shrot | Last day', SCHOOL.schedules);
    return [...holidays.errors, ...changes.errors, holidays.ranges.length];
  }, ['Holidays, line 1: "2026-10-30 2026-10-26 Back to front" is not a date or a range of dates', 'Changes, line 1: no schedule is called "Shrot"', 1]],

  // iCalendar import.
  ['an iCalendar file with a range, a repeat, an exception and an added date', () => rangesFromICal(ICAL, 'terms.ics', ICS(
    EVENT('SUMMARY:Half term\r\nDTSTART;VALUE=DATE:20261026\r\nDTEND;VALUE=DATE:20261031\r\n') +
    EVENT('SUMMARY:Staff day\r\nDTSTART;VALUE=DATE:20260907\r\nRRULE:FREQ=MONTHLY;COUNT=3;BYDAY=1MO\r\nEXDATE;VALUE=DATE:20261005\r\nRDATE;VALUE=DATE:20261215\r\n'))), {
    ranges: [
      { start: '2026-09-07', end: '2026-09-07', name: 'Staff day' },
      { start: '2026-10-26', end: '2026-10-30', name: 'Half term' },
      { start: '2026-11-02', end: '2026-11-02', name: 'Staff day' },
      { start: '2026-12-15', end: '2026-12-15', name: 'Staff day' },
    ], error: null }],
  ['an endless repeat stops after five years', () => rangesFromICal(ICAL, 'weekly.ics', ICS(EVENT('SUMMARY:Club\r\nDTSTART;VALUE=DATE:20260907\r\nRRULE:FREQ=YEARLY\r\n'))).ranges.length, 6],
  ['a malformed file is refused with its name and the reason', () => rangesFromICal(ICAL, 'broken.ics', 'BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:20260907\r\nEND:VCALENDAR\r\n').error,
    'broken.ics: not a valid iCalendar file (invalid ical body. component began but did not end)'],
  ['a file that is not iCalendar at all', () => rangesFromICal(ICAL, 'notes.txt', 'Holidays: 26-30 October').ranges, []],
  ['a calendar without events', () => rangesFromICal(ICAL, 'empty.ics', ICS('')).error, 'empty.ics: it holds no events'],
];

test('this process runs in a zone other than the school\'s', () => {
  const here = new Date(at('2026-07-01T12:00:00Z')).getHours();
  assert.notEqual(here, 13, 'run with TZ set to a zone other than Europe/London (ctest does)');
});

for (const [name, run, expected] of CASES) {
  test(name, () => assert.deepEqual(run(), expected));
}
