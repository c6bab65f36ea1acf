// Reminders before the end of a lesson: one per lesson, keyed by its date and period, so a
// restart inside the reminder's window finds it already given. The line is worked out afresh from
// the current lesson each time it is shown, so a swap made after the reminder shows its own
// details and a cancelled lesson shows none.
import { lessonText } from './lessons.js';
import { durationWords } from './now-next.js';
import { timeText } from './school-time.js';

export const reminderKey = (now) => `${now.date}|${now.period.name}`;

function inWindow(now, minutes) {
  return minutes !== null && now.state === 'lesson' && now.lesson !== null && !now.lesson.cancelled
    && now.secondsLeft > 0 && now.secondsLeft <= minutes * 60;
}

/** The reminder to give now (its key), or null: none set, none due, or already given. */
export function reminderDue(now, minutes, given) {
  if (!inWindow(now, minutes)) return null;
  const key = reminderKey(now);
  return given.includes(key) ? null : key;
}

/** The line the card shows while a lesson's reminder window is open, or ''. */
export function reminderLine(now, minutes) {
  if (!inWindow(now, minutes)) return '';
  const ends = timeText(now.period.end);
  return `${durationWords(now.secondsLeft)} left: ${lessonText(now.lesson)} ends at ${ends}`;
}

/** The given keys kept across a restart: today's only, so the list never grows. */
export function keepGiven(given, key, today) {
  return [...given.filter((k) => k.slice(0, 10) === today && k !== key), key];
}
