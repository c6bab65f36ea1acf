// Terms and holidays from an iCalendar file. The parser (ical.js) is handed in, so the pages and
// the tests use the same code; repeats (RRULE, RDATE, EXDATE) are expanded by the parser.
import { addDays, isDate } from './school-time.js';

// An endless repeat stops here: five years of a school's calendar is plenty.
const MAX_OCCURRENCES = 500;
const MAX_YEARS = 5;
export const MAX_FILE_BYTES = 1024 * 1024;

const dateText = (time) =>
  `${String(time.year).padStart(4, '0')}-${String(time.month).padStart(2, '0')}-${String(time.day).padStart(2, '0')}`;

/**
 * { ranges: [{ start, end, name }], error } from a file's text. `error` names why a file is
 * refused ("term.ics: ..."); a refused file gives no ranges, so nothing half-read is imported.
 */
export function rangesFromICal(ICAL, fileName, text) {
  const refuse = (reason) => ({ ranges: [], error: `${fileName}: ${reason}` });
  if (typeof text !== 'string' || text.length > MAX_FILE_BYTES) return refuse('the file is larger than 1 MB');
  let root;
  try {
    root = new ICAL.Component(ICAL.parse(text));
  } catch (error) {
    return refuse(`not a valid iCalendar file (${String(error?.message ?? error).split('\n')[0]})`);
  }
  if (root.name !== 'vcalendar') return refuse('not an iCalendar file (no VCALENDAR)');
  const ranges = [];
  try {
    for (const component of root.getAllSubcomponents('vevent')) {
      const event = new ICAL.Event(component);
      if (!event.startDate) return refuse(`the event "${event.summary ?? ''}" has no start date`);
      const name = (event.summary ?? '').trim().slice(0, 100);
      const lastYear = event.startDate.year + MAX_YEARS;
      const iterator = event.iterator();
      for (let count = 0, next = iterator.next(); next && count < MAX_OCCURRENCES; next = iterator.next(), count++) {
        if (next.year > lastYear) break;
        const { startDate, endDate } = event.getOccurrenceDetails(next);
        const start = dateText(startDate);
        // An all-day event's end is the day after its last day; a timed one ends on its own day.
        let end = endDate ? dateText(endDate) : start;
        if (endDate && (endDate.isDate || (endDate.hour === 0 && endDate.minute === 0 && endDate.second === 0)) && end > start) {
          end = addDays(end, -1);
        }
        if (!isDate(start) || !isDate(end) || end < start) return refuse(`the event "${name}" ends before it starts`);
        ranges.push({ start, end, name });
      }
    }
  } catch (error) {
    return refuse(`could not read its events (${String(error?.message ?? error).split('\n')[0]})`);
  }
  if (ranges.length === 0) return refuse('it holds no events');
  ranges.sort((a, b) => a.start.localeCompare(b.start));
  return { ranges, error: null };
}
