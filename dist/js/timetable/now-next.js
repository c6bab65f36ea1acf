// "Now and next" at an instant: the period on now, the time to the next bell and what comes next.
import { dayAt, nextSchoolDay } from './calendar.js';
import { instantAt, schoolClock } from './school-time.js';
import { lessonOn } from './lessons.js';

/**
 * What the board shows at `instant` (the school's time, clock check applied):
 * { state, title, date, period, lesson, startsAt, endsAt, secondsLeft, elapsed, next }.
 * state: 'lesson', 'break', 'before', 'after' or 'no-school'. endsAt is the next bell (null when
 * none is known); next: { date, period, lesson, startsAt } or null.
 */
export function nowAndNext(calendar, timetable, swaps, instant, days = dayCache()) {
  const zone = calendar.timeZone;
  // Bells that ring late by the offset: the schedule is read as if it were that much earlier.
  const bellTime = instant - calendar.bellOffsetSeconds * 1000;
  const { date } = schoolClock(bellTime, zone);
  const day = days(calendar, date);
  const at = (d, seconds) => instantAt(d.date, seconds, zone) + calendar.bellOffsetSeconds * 1000;
  const entry = (d, period) => ({ date: d.date, period, lesson: lessonOn(d, period, timetable, swaps), startsAt: at(d, period.start) });
  const firstOfNextDay = () => {
    const next = nextSchoolDay(calendar, date, days);
    return next ? entry(next, next.periods.find((p) => p.lesson) ?? next.periods[0]) : null;
  };
  const span = (state, title, startsAt, endsAt, extra = {}) => ({
    state, title, date, period: null, lesson: null, startsAt, endsAt,
    secondsLeft: endsAt === null ? null : Math.max(0, Math.ceil((endsAt - instant) / 1000)),
    elapsed: startsAt === null || endsAt === null ? null : Math.min(1, Math.max(0, (instant - startsAt) / (endsAt - startsAt))),
    ...extra,
  });

  if (!day.school) {
    const next = firstOfNextDay();
    return span('no-school', day.name || 'No school today', null, next ? next.startsAt : null, { next });
  }
  const periods = day.periods;
  const nextLessonAfter = (index) => {
    const period = periods.slice(index).find((p) => p.lesson);
    return period ? entry(day, period) : firstOfNextDay();
  };
  for (let index = 0; index < periods.length; index++) {
    const period = periods[index];
    const startsAt = at(day, period.start);
    const endsAt = at(day, period.end);
    if (instant < startsAt) {
      const next = nextLessonAfter(index);
      if (index === 0) return span('before', 'Before school', null, startsAt, { next });
      // Between two periods with no break named in the schedule.
      return span('break', 'Break', at(day, periods[index - 1].end), startsAt, { next });
    }
    if (instant < endsAt) {
      const next = nextLessonAfter(index + 1);
      if (!period.lesson) return span('break', period.name, startsAt, endsAt, { period, next });
      return span('lesson', period.name, startsAt, endsAt, { period, lesson: lessonOn(day, period, timetable, swaps), next });
    }
  }
  const next = firstOfNextDay();
  return span('after', 'After school', null, next ? next.startsAt : null, { next });
}

/** A per-date memo of dayAt: the board asks for the same day every second. */
export function dayCache() {
  let calendarSeen = null;
  const memo = new Map();
  return (calendar, date) => {
    if (calendar !== calendarSeen) {
      calendarSeen = calendar;
      memo.clear();
    }
    if (!memo.has(date)) memo.set(date, dayAt(calendar, date));
    return memo.get(date);
  };
}

/** "1 hour 5 minutes", "12 minutes", "45 seconds": whole minutes are rounded up. */
export function durationWords(seconds) {
  if (seconds < 60) return `${seconds} second${seconds === 1 ? '' : 's'}`;
  const minutes = Math.ceil(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  const parts = [];
  if (hours > 0) parts.push(`${hours} hour${hours === 1 ? '' : 's'}`);
  if (rest > 0) parts.push(`${rest} minute${rest === 1 ? '' : 's'}`);
  return parts.join(' ');
}
