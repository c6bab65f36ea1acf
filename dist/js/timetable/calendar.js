// The school's calendar: bell schedules per weekday, the rotation of cycle weeks, terms,
// holidays and one-off changes. A calendar of any shape (a stored row, an old version, an empty
// project) is read through asCalendar, so the board never fails on what it was given.
import { addDays, dayNumber, isDate, isTimeZone, mondayOf, secondsOf, weekday } from './school-time.js';

export const MAX_CYCLE_WEEKS = 4;
// Whether a week without a single school day moves the rotation on.
export const HOLIDAY_RULES = ['pause', 'continue'];
export const DEFAULT_TIME_ZONE = 'UTC';
export const MAX_BELL_OFFSET_SECONDS = 900;

/** A schedule's periods, in order, each { name, start, end, lesson } with times in seconds. */
function asPeriods(list) {
  if (!Array.isArray(list)) return [];
  const periods = [];
  for (const item of list) {
    const start = secondsOf(item?.start);
    const end = secondsOf(item?.end);
    const name = typeof item?.name === 'string' ? item.name.trim().slice(0, 40) : '';
    if (name === '' || start === null || end === null || end <= start) continue;
    periods.push({ name, start, end, lesson: item.lesson !== false });
  }
  periods.sort((a, b) => a.start - b.start);
  // Overlapping periods would make "now" ambiguous: a later one starts when the earlier ends.
  return periods.filter((period, index) => index === 0 || period.start >= periods[index - 1].end);
}

function asRange(item) {
  const start = item?.start;
  const end = item?.end ?? start;
  if (!isDate(start) || !isDate(end) || end < start) return null;
  return { start, end, name: typeof item.name === 'string' ? item.name.slice(0, 100) : '' };
}

export function asCalendar(raw) {
  const source = raw && typeof raw === 'object' ? raw : {};
  const schedules = {};
  for (const [name, periods] of Object.entries(source.schedules ?? {})) {
    if (typeof name === 'string' && name !== '') schedules[name] = asPeriods(periods);
  }
  const weekdays = {};
  for (let day = 1; day <= 7; day++) {
    const name = source.weekdays?.[day] ?? source.weekdays?.[String(day)];
    if (typeof name === 'string' && schedules[name]) weekdays[day] = name;
  }
  const weeks = Number.isInteger(source.cycleWeeks) ? source.cycleWeeks : 1;
  const changes = {};
  for (const change of Array.isArray(source.changes) ? source.changes : []) {
    if (!isDate(change?.date)) continue;
    const schedule = typeof change.schedule === 'string' && schedules[change.schedule] ? change.schedule : null;
    // A make-up day runs another weekday's lessons; a closure has no schedule at all.
    const asWeekday = Number.isInteger(change.weekday) && change.weekday >= 1 && change.weekday <= 7
      ? change.weekday : null;
    changes[change.date] = { schedule, weekday: asWeekday, name: typeof change.name === 'string' ? change.name.slice(0, 100) : '' };
  }
  const offset = Number.isInteger(source.bellOffsetSeconds) ? source.bellOffsetSeconds : 0;
  return {
    timeZone: isTimeZone(source.timeZone) ? source.timeZone : DEFAULT_TIME_ZONE,
    bellOffsetSeconds: Math.max(-MAX_BELL_OFFSET_SECONDS, Math.min(MAX_BELL_OFFSET_SECONDS, offset)),
    cycleWeeks: Math.max(1, Math.min(MAX_CYCLE_WEEKS, weeks)),
    cycleStart: isDate(source.cycleStart) ? source.cycleStart : null,
    holidayRule: HOLIDAY_RULES.includes(source.holidayRule) ? source.holidayRule : 'pause',
    schedules,
    weekdays,
    terms: (Array.isArray(source.terms) ? source.terms : []).map(asRange).filter(Boolean),
    holidays: (Array.isArray(source.holidays) ? source.holidays : []).map(asRange).filter(Boolean),
    changes,
  };
}

const within = (date, range) => range.start <= date && date <= range.end;

/**
 * What a date is at the school: { school, name, schedule, periods, weekday, week }. `school` is
 * false on weekends without a schedule, outside every term and on holidays (`name` is then the
 * holiday's); `week` is the cycle week, 1 to cycleWeeks.
 */
export function dayAt(calendar, date) {
  const change = calendar.changes[date];
  const day = weekday(date);
  const holiday = calendar.holidays.find((range) => within(date, range));
  let scheduleName;
  let name = '';
  if (change) {
    scheduleName = change.schedule;
    name = change.name;
  } else if (holiday) {
    scheduleName = null;
    name = holiday.name;
  } else if (calendar.terms.length > 0 && !calendar.terms.some((range) => within(date, range))) {
    scheduleName = null;
  } else {
    scheduleName = calendar.weekdays[day] ?? null;
  }
  const periods = scheduleName ? calendar.schedules[scheduleName] : [];
  const school = periods.length > 0;
  return {
    date,
    school,
    name,
    schedule: school ? scheduleName : null,
    periods: school ? periods : [],
    weekday: change?.weekday ?? day,
    week: cycleWeek(calendar, date),
  };
}

/** True when no day of the week starting on that Monday is a school day. */
function isHolidayWeek(calendar, monday) {
  for (let offset = 0; offset < 7; offset++) {
    const date = addDays(monday, offset);
    const change = calendar.changes[date];
    if (change ? change.schedule !== null : isPlainSchoolDay(calendar, date)) return false;
  }
  return true;
}

function isPlainSchoolDay(calendar, date) {
  if (calendar.holidays.some((range) => within(date, range))) return false;
  if (calendar.terms.length > 0 && !calendar.terms.some((range) => within(date, range))) return false;
  const name = calendar.weekdays[weekday(date)];
  return Boolean(name && calendar.schedules[name].length > 0);
}

/**
 * The cycle week of a date, 1 to cycleWeeks: weeks are counted from the Monday of the start
 * date's week. Under the 'pause' rule a week with no school day at all does not count, so the
 * week after a holiday week carries on where the week before it stopped.
 */
export function cycleWeek(calendar, date) {
  const weeks = calendar.cycleWeeks;
  if (weeks === 1 || !calendar.cycleStart) return 1;
  const first = mondayOf(calendar.cycleStart);
  const target = mondayOf(date);
  const span = (dayNumber(target) - dayNumber(first)) / 7;
  let counted = 0;
  if (span < 0 || calendar.holidayRule === 'continue') {
    counted = span;
  } else {
    for (let index = 0; index < span; index++) {
      if (!isHolidayWeek(calendar, addDays(first, index * 7))) counted++;
    }
  }
  return ((counted % weeks) + weeks) % weeks + 1;
}

/** The next school day after a date, within a year, or null. */
export function nextSchoolDay(calendar, date, days = dayAt) {
  for (let offset = 1; offset <= 366; offset++) {
    const day = days(calendar, addDays(date, offset));
    if (day.school) return day;
  }
  return null;
}

/** The school_calendar row's columns under the calendar's own names; null: none stored yet. */
export function calendarFields(row) {
  return row && {
    timeZone: row.time_zone, bellOffsetSeconds: row.bell_offset_seconds, cycleWeeks: row.cycle_weeks,
    cycleStart: row.cycle_start, holidayRule: row.holiday_rule, schedules: row.schedules, weekdays: row.weekdays,
    terms: row.terms, holidays: row.holidays, changes: row.changes,
  };
}

export const calendarFromRow = (row) => asCalendar(calendarFields(row));
