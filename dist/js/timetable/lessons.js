// A teacher's own lessons: a class, a subject and a room per cycle week, weekday and period, and
// one-off swaps for a date (another class, a room change, a cancelled lesson). Stored per teacher
// as card state under 'timetable' and 'swaps'.

const FIELDS = ['class', 'subject', 'room'];
export const MAX_FIELD = 40;
export const MAX_LESSONS = 400;
export const MAX_SWAPS = 200;

export const lessonKey = (week, weekday, period) => `${week}-${weekday}-${period}`;
export const swapKey = (date, period) => `${date}|${period}`;

function asDetails(raw) {
  const details = {};
  for (const field of FIELDS) {
    const text = typeof raw?.[field] === 'string' ? raw[field].trim().slice(0, MAX_FIELD) : '';
    if (text !== '') details[field] = text;
  }
  return details;
}

const isEmpty = (details) => FIELDS.every((field) => !details[field]);

/** The stored timetable of any shape: { lessons, reminderMinutes } (null: no reminders). */
export function asTimetable(raw) {
  const lessons = {};
  for (const [key, value] of Object.entries(raw?.lessons ?? {})) {
    const details = asDetails(value);
    if (/^[1-4]-[1-7]-.{1,40}$/.test(key) && !isEmpty(details)) lessons[key] = details;
  }
  const minutes = raw?.reminderMinutes;
  return { lessons, reminderMinutes: Number.isInteger(minutes) && minutes >= 1 && minutes <= 30 ? minutes : null };
}

/** ops: { type: 'lesson', key, details } (empty details clear it), { type: 'reminder', minutes }. */
export function applyTimetableOp(value, op) {
  const timetable = asTimetable(value);
  if (op?.type === 'lesson' && typeof op.key === 'string') {
    const lessons = { ...timetable.lessons };
    const details = asDetails(op.details);
    if (isEmpty(details)) delete lessons[op.key];
    else if (Object.keys(lessons).length < MAX_LESSONS || lessons[op.key]) lessons[op.key] = details;
    return asTimetable({ ...timetable, lessons });
  }
  if (op?.type === 'reminder') return asTimetable({ ...timetable, reminderMinutes: op.minutes });
  return timetable;
}

export function asSwaps(raw) {
  const swaps = {};
  for (const [key, value] of Object.entries(raw && typeof raw === 'object' ? raw : {})) {
    if (!/^\d{4}-\d{2}-\d{2}\|.{1,40}$/.test(key)) continue;
    swaps[key] = { ...asDetails(value), cancelled: value?.cancelled === true };
  }
  return swaps;
}

/** ops: { type: 'swap', key, details, cancelled, today } or { type: 'unswap', key }; swaps before `today` drop off. */
export function applySwapOp(value, op, today = op?.today ?? null) {
  const swaps = asSwaps(value);
  if (op?.type === 'swap' && typeof op.key === 'string') {
    swaps[op.key] = { ...asDetails(op.details), cancelled: op.cancelled === true };
  } else if (op?.type === 'unswap') {
    delete swaps[op.key];
  }
  const kept = Object.entries(swaps).filter(([key]) => !today || key.slice(0, 10) >= today);
  return asSwaps(Object.fromEntries(kept.slice(-MAX_SWAPS)));
}

/** A period's lesson on a day: the swap for that date wins over the usual lesson. */
export function lessonOn(day, period, timetable, swaps) {
  const swap = swaps[swapKey(day.date, period.name)];
  if (swap) return { ...swap, swapped: true };
  const usual = timetable.lessons[lessonKey(day.week, day.weekday, period.name)];
  return usual ? { ...usual, cancelled: false, swapped: false } : null;
}

/** "8A Maths, Room 12": what a lesson is, in one line. */
export function lessonText(lesson) {
  if (!lesson) return '';
  const what = [lesson.class, lesson.subject].filter(Boolean).join(' ');
  return [what, lesson.room ? `Room ${lesson.room}` : ''].filter(Boolean).join(', ');
}
