// School time: dates and clock times in the school's own IANA zone, whatever zone this computer
// is set to. Dates are 'YYYY-MM-DD' strings and times seconds after midnight, so nothing here
// depends on the computer's zone; instants are milliseconds since the epoch.

const formatters = new Map();

function formatterFor(timeZone) {
  let formatter = formatters.get(timeZone);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat('en-GB', {
      timeZone, hourCycle: 'h23', year: 'numeric', month: '2-digit', day: '2-digit',
      hour: '2-digit', minute: '2-digit', second: '2-digit',
    });
    formatters.set(timeZone, formatter);
  }
  return formatter;
}

/** True when the zone is one Intl knows (a school's setting is checked before it is used). */
export function isTimeZone(timeZone) {
  if (typeof timeZone !== 'string' || timeZone === '') return false;
  try {
    formatterFor(timeZone);
    return true;
  } catch {
    return false;
  }
}

/** The school's date and time of day at an instant: { date, seconds }. */
export function schoolClock(instant, timeZone) {
  const parts = {};
  for (const part of formatterFor(timeZone).formatToParts(new Date(instant))) parts[part.type] = part.value;
  return {
    date: `${parts.year}-${parts.month}-${parts.day}`,
    seconds: Number(parts.hour) * 3600 + Number(parts.minute) * 60 + Number(parts.second),
  };
}

// How far the zone is ahead of UTC at an instant, in milliseconds.
function zoneOffset(instant, timeZone) {
  const { date, seconds } = schoolClock(instant, timeZone);
  const wall = dayNumber(date) * 86400000 + seconds * 1000;
  return wall - Math.floor(instant / 1000) * 1000;
}

/**
 * The instant a school clock shows a time on a date. A time skipped when the clocks go forward
 * comes as late as the skip (02:30 is 03:30); a time seen twice when they go back is its first.
 */
export function instantAt(date, seconds, timeZone) {
  const key = `${timeZone} ${date} ${seconds}`;
  let instant = instants.get(key);
  if (instant === undefined) {
    if (instants.size > 2000) instants.clear();
    instant = findInstant(date, seconds, timeZone);
    instants.set(key, instant);
  }
  return instant;
}

// The board asks for the same few bells every second: each is worked out once.
const instants = new Map();

function findInstant(date, seconds, timeZone) {
  const wall = dayNumber(date) * 86400000 + seconds * 1000;
  const before = zoneOffset(wall - 86400000 / 2, timeZone);
  const after = zoneOffset(wall + 86400000 / 2, timeZone);
  const early = wall - before;
  if (zoneOffset(early, timeZone) === before) return early;
  const late = wall - after;
  if (zoneOffset(late, timeZone) === after) return late;
  // Inside a gap: the wall time does not exist; move it forward by the gap.
  return wall - before;
}

// ---- Calendar dates, without any zone ----

/** Days since 1970-01-01 of a 'YYYY-MM-DD' date. */
export function dayNumber(date) {
  const [year, month, day] = date.split('-').map(Number);
  return Date.UTC(year, month - 1, day) / 86400000;
}

export function dateOfDay(number) {
  return new Date(number * 86400000).toISOString().slice(0, 10);
}

export function addDays(date, days) {
  return dateOfDay(dayNumber(date) + days);
}

/** ISO weekday: 1 is Monday, 7 is Sunday. */
export function weekday(date) {
  return ((dayNumber(date) + 3) % 7 + 7) % 7 + 1;
}

/** The Monday of the date's week. */
export function mondayOf(date) {
  return addDays(date, 1 - weekday(date));
}

export function isDate(text) {
  if (typeof text !== 'string' || !/^\d{4}-\d{2}-\d{2}$/.test(text)) return false;
  return dateOfDay(dayNumber(text)) === text;
}

/** 'HH:MM' or 'HH:MM:SS' as seconds after midnight, or null. */
export function secondsOf(time) {
  const match = typeof time === 'string' && /^(\d{2}):(\d{2})(?::(\d{2}))?$/.exec(time);
  if (!match) return null;
  const [hours, minutes, seconds] = [Number(match[1]), Number(match[2]), Number(match[3] ?? 0)];
  if (hours > 23 || minutes > 59 || seconds > 59) return null;
  return hours * 3600 + minutes * 60 + seconds;
}

export function timeText(seconds) {
  const minutes = Math.floor(seconds / 60);
  return `${String(Math.floor(minutes / 60)).padStart(2, '0')}:${String(minutes % 60).padStart(2, '0')}`;
}
