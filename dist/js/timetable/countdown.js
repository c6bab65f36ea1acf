// Exam and event countdowns: school days while the day is still ahead, hours and minutes on the
// day, and in exam mode a line at 30, 10 and 5 minutes before the end.
import { addDays, instantAt, isDate, schoolClock, secondsOf } from './school-time.js';
import { durationWords } from './now-next.js';

export const EXAM_LINES = [30, 10, 5];
export const MAX_EXAMS = 50;

/** Exams of any shape: { title, date, start, end } with times in seconds; bad ones are left out. */
export function asExams(raw) {
  const exams = [];
  for (const item of Array.isArray(raw) ? raw : []) {
    const start = secondsOf(item?.start);
    const end = secondsOf(item?.end);
    const title = typeof item?.title === 'string' ? item.title.trim().slice(0, 100) : '';
    if (title === '' || !isDate(item.date) || start === null || end === null || end <= start) continue;
    exams.push({ title, date: item.date, start, end });
  }
  return exams.sort((a, b) => (a.date + a.start).localeCompare(b.date + b.start)).slice(0, MAX_EXAMS);
}

/** ops: { type: 'add', exam, today } or { type: 'remove', exam } on the teacher's own list; past exams drop off. */
export function applyExamsOp(value, op, today = op?.today ?? null) {
  const stored = Array.isArray(value) ? value : [];
  const same = (a, b) => a.title === b?.title && a.date === b?.date && a.start === b?.start;
  let list = stored;
  if (op?.type === 'add' && op.exam) list = [...stored.filter((e) => !same(e, op.exam)), op.exam];
  if (op?.type === 'remove') list = stored.filter((e) => !same(e, op.exam));
  return list.filter((e) => !today || (typeof e?.date === 'string' && e.date >= today)).slice(-MAX_EXAMS);
}

/** School days from the day after `today` up to and including `date`. */
export function schoolDaysUntil(calendar, days, today, date) {
  let count = 0;
  for (let d = addDays(today, 1); d <= date; d = addDays(d, 1)) if (days(calendar, d).school) count++;
  return count;
}

/**
 * Where an exam stands at an instant: { state: 'days', days, text }, { state: 'today',
 * secondsToStart, text }, { state: 'running', secondsLeft, text } or null once it is over.
 */
export function countdown(calendar, days, exam, instant) {
  const zone = calendar.timeZone;
  const startsAt = instantAt(exam.date, exam.start, zone);
  const endsAt = instantAt(exam.date, exam.end, zone);
  if (instant >= endsAt) return null;
  if (instant >= startsAt) {
    const secondsLeft = Math.ceil((endsAt - instant) / 1000);
    return { state: 'running', secondsLeft, startsAt, endsAt, text: `${durationWords(secondsLeft)} left` };
  }
  const today = schoolClock(instant, zone).date;
  if (today === exam.date) {
    const secondsToStart = Math.ceil((startsAt - instant) / 1000);
    return { state: 'today', secondsToStart, startsAt, endsAt, text: `Starts in ${durationWords(secondsToStart)}` };
  }
  const count = schoolDaysUntil(calendar, days, today, exam.date);
  return { state: 'days', days: count, startsAt, endsAt, text: `In ${count} school day${count === 1 ? '' : 's'}` };
}

/** The exam-mode line: the last of 30, 10 and 5 minutes passed, or ''. */
export function examLine(secondsLeft) {
  const passed = EXAM_LINES.filter((minutes) => secondsLeft <= minutes * 60).pop();
  return passed === undefined ? '' : `${passed} minutes left`;
}
