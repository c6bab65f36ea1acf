// The control deck edits the calendar as plain lines, one entry each, easy to type, paste and
// read back. Each parser returns what it understood and names every line it could not.
import { isDate, secondsOf, timeText } from './school-time.js';

const TIME_RANGE = /^(.+?)\s+(\d{2}:\d{2})\s*-\s*(\d{2}:\d{2})(\s+break)?$/i;
const lines = (text) => String(text ?? '').split('\n').map((line) => line.trim()).map((line, index) => [line, index + 1])
  .filter(([line]) => line !== '');

/**
 * Schedules: a line with a name starts a schedule, each line under it is a period
 * ("P1 08:50-09:50", "Break 10:50-11:10 break").
 */
export function parseSchedules(text, label = 'Bell schedules') {
  const schedules = {};
  const errors = [];
  let current = null;
  for (const [line, number] of lines(text)) {
    const period = TIME_RANGE.exec(line);
    if (!period) {
      current = line.slice(0, 40);
      schedules[current] = [];
      continue;
    }
    const [, name, start, end, isBreak] = period;
    if (current === null) errors.push(`${label}, line ${number}: name the schedule on a line of its own first`);
    else if (secondsOf(start) === null || secondsOf(end) === null || secondsOf(end) <= secondsOf(start)) {
      errors.push(`${label}, line ${number}: "${line}" needs a start before its end`);
    } else schedules[current].push({ name: name.slice(0, 40), start, end, lesson: !isBreak });
  }
  return { schedules, errors };
}

export function schedulesText(schedules) {
  return Object.entries(schedules ?? {}).map(([name, periods]) => [name, ...(periods ?? []).map((p) =>
    `${p.name} ${p.start}-${p.end}${p.lesson === false ? ' break' : ''}`)].join('\n')).join('\n\n');
}

/** Days and ranges: "2026-11-11 Staff training" or "2026-10-26 2026-10-30 Half term". */
export function parseRanges(text, label) {
  const ranges = [];
  const errors = [];
  for (const [line, number] of lines(text)) {
    const match = /^(\d{4}-\d{2}-\d{2})(?:\s+(\d{4}-\d{2}-\d{2}))?\s*(.*)$/.exec(line);
    const start = match?.[1];
    const end = match?.[2] ?? start;
    if (!match || !isDate(start) || !isDate(end) || end < start) {
      errors.push(`${label}, line ${number}: "${line}" is not a date or a range of dates`);
      continue;
    }
    ranges.push({ start, end, name: match[3].slice(0, 100) });
  }
  return { ranges, errors };
}

export const rangesText = (ranges) => (ranges ?? []).map((r) => [r.start, r.end !== r.start ? r.end : '', r.name]
  .filter(Boolean).join(' ')).join('\n');

const WEEKDAYS = ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'];

/** Changes: "2026-12-18 | Short day | Last day of term", "2026-11-14 | Normal | Make-up day | Wednesday", "2027-02-01 | none | Snow day". */
export function parseChanges(text, schedules, label = 'Changes') {
  const changes = [];
  const errors = [];
  for (const [line, number] of lines(text)) {
    const [date, schedule = '', name = '', runs = ''] = line.split('|').map((part) => part.trim());
    const weekday = runs === '' ? null : WEEKDAYS.indexOf(runs.toLowerCase()) + 1;
    if (!isDate(date)) errors.push(`${label}, line ${number}: "${date}" is not a date`);
    else if (schedule.toLowerCase() !== 'none' && !schedules[schedule]) errors.push(`${label}, line ${number}: no schedule is called "${schedule}"`);
    else if (weekday === 0) errors.push(`${label}, line ${number}: "${runs}" is not a weekday`);
    else changes.push({ date, schedule: schedule.toLowerCase() === 'none' ? null : schedule, name: name.slice(0, 100), ...(weekday ? { weekday } : {}) });
  }
  return { changes, errors };
}

export const changesText = (changes) => (changes ?? []).map((c) => [c.date, c.schedule ?? 'none', c.name ?? '',
  c.weekday ? WEEKDAYS[c.weekday - 1].replace(/^./, (l) => l.toUpperCase()) : ''].join(' | ').replace(/( \| )+$/, '')).join('\n');

/** Exams: "2026-11-12 09:00-10:30 Maths paper 1". */
export function parseExams(text, label = 'Exams') {
  const exams = [];
  const errors = [];
  for (const [line, number] of lines(text)) {
    const match = /^(\d{4}-\d{2}-\d{2})\s+(\d{2}:\d{2})\s*-\s*(\d{2}:\d{2})\s+(.+)$/.exec(line);
    if (!match || !isDate(match[1]) || secondsOf(match[2]) === null || secondsOf(match[3]) === null || secondsOf(match[3]) <= secondsOf(match[2])) {
      errors.push(`${label}, line ${number}: "${line}" needs a date, a start before the end, and a title`);
      continue;
    }
    exams.push({ date: match[1], start: match[2], end: match[3], title: match[4].slice(0, 100) });
  }
  return { exams, errors };
}

export const examsText = (exams) => (exams ?? []).map((e) =>
  `${e.date} ${typeof e.start === 'number' ? timeText(e.start) : e.start}-${typeof e.end === 'number' ? timeText(e.end) : e.end} ${e.title}`).join('\n');
