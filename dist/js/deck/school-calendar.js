// The control deck's school calendar: bell schedules, which schedule each weekday runs, the
// rotation, terms, holidays, one-off changes, the time zone, the bell offset and the school's
// exams, saved as one row. Terms and holidays can come from iCalendar files.
import { calendarFields, MAX_CYCLE_WEEKS } from '../timetable/calendar.js';
import { isTimeZone } from '../timetable/school-time.js';
import {
  changesText, examsText, parseChanges, parseExams, parseRanges, parseSchedules, rangesText, schedulesText,
} from '../timetable/calendar-text.js';
import { rangesFromICal } from '../timetable/ical-import.js';

const WEEKDAY_NAMES = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'];
const LOAD_FAILED_TEXT = 'Could not load, retrying...';
const ICAL_LIBRARY = '../../lib/ical-2.2.1.js';

const MARKUP = `
  <h3>School Calendar</h3>
  <p class="help">Every teacher's Now and Next card follows this calendar, in the school's time zone.</p>
  <div class="calendar-grid">
    <label>Time zone <input id="cal-zone" type="text" placeholder="Europe/London"></label>
    <label>Bell offset (seconds; bells ring this much late) <input id="cal-offset" type="number" min="-900" max="900" value="0"></label>
    <label>Weeks in the rotation <select id="cal-weeks"></select></label>
    <label>Rotation starts (week 1, or A) <input id="cal-start" type="date"></label>
    <label>Holidays <select id="cal-rule">
      <option value="pause">A week without school does not move the rotation on</option>
      <option value="continue">Every week moves the rotation on</option>
    </select></label>
  </div>
  <label for="cal-schedules">Bell schedules: a schedule's name on a line, then one period per line ("P1 08:50-09:50", "Lunch 12:10-13:00 break")</label>
  <textarea id="cal-schedules" rows="8"></textarea>
  <fieldset id="cal-weekdays" class="calendar-grid"><legend>Each weekday's schedule</legend></fieldset>
  <label for="cal-terms">Terms: "2026-09-07 2026-12-18 Autumn term", one per line</label>
  <textarea id="cal-terms" rows="3"></textarea>
  <label for="cal-holidays">Holidays: "2026-10-26 2026-10-30 Half term" or a single day, one per line</label>
  <textarea id="cal-holidays" rows="4"></textarea>
  <div class="calendar-import">
    <label>Import from iCalendar files into <select id="cal-import-into">
      <option value="cal-holidays">Holidays</option><option value="cal-terms">Terms</option></select></label>
    <input id="cal-import" type="file" accept=".ics,text/calendar" multiple aria-label="iCalendar files">
  </div>
  <div id="cal-import-status" role="status"></div>
  <label for="cal-changes">One-off changes: "2026-12-18 | Short day | Last day of term", "2026-11-14 | Normal | Make-up day | Wednesday", "2027-02-01 | none | Closed"</label>
  <textarea id="cal-changes" rows="3"></textarea>
  <label for="cal-exams">The school's exams and events: "2027-05-12 09:00-10:30 Maths paper 1"</label>
  <textarea id="cal-exams" rows="3"></textarea>
  <button id="cal-save" class="save-btn btn-blue" disabled>Save Calendar</button>
  <span id="cal-status" role="status" style="margin-left: 15px; font-weight: bold;"></span>
  <ul id="cal-errors" class="calendar-errors"></ul>`;

/** container: the deck's section; client: the service client; readUntilAnswered from reads.js. */
export function initCalendarDeck({ container, client, readUntilAnswered, confirm }) {
  container.innerHTML = MARKUP;
  const el = (id) => container.querySelector(`#${id}`);
  for (let weeks = 1; weeks <= MAX_CYCLE_WEEKS; weeks++) el('cal-weeks').append(new Option(String(weeks), String(weeks)));
  WEEKDAY_NAMES.forEach((name, index) => {
    const label = document.createElement('label');
    label.append(`${name} `);
    const select = document.createElement('select');
    select.id = `cal-day-${index + 1}`;
    label.append(select);
    el('cal-weekdays').append(label);
  });

  function fillWeekdays(chosen) {
    const { schedules } = parseSchedules(el('cal-schedules').value);
    for (let day = 1; day <= 7; day++) {
      const select = el(`cal-day-${day}`);
      const keep = chosen ? chosen[day] ?? '' : select.value;
      select.replaceChildren(new Option('No school', ''), ...Object.keys(schedules).map((name) => new Option(name, name)));
      select.value = schedules[keep] ? keep : '';
    }
  }
  el('cal-schedules').addEventListener('change', () => fillWeekdays(null));

  function show(row) {
    const calendar = calendarFields(row) ?? {};
    el('cal-zone').value = calendar.timeZone ?? Intl.DateTimeFormat().resolvedOptions().timeZone;
    el('cal-offset').value = String(calendar.bellOffsetSeconds ?? 0);
    el('cal-weeks').value = String(calendar.cycleWeeks ?? 1);
    el('cal-start').value = calendar.cycleStart ?? '';
    el('cal-rule').value = calendar.holidayRule ?? 'pause';
    el('cal-schedules').value = schedulesText(calendar.schedules);
    fillWeekdays(calendar.weekdays ?? {});
    el('cal-terms').value = rangesText(calendar.terms);
    el('cal-holidays').value = rangesText(calendar.holidays);
    el('cal-changes').value = changesText(calendar.changes);
    el('cal-exams').value = examsText(row?.exams);
  }

  // Save stays disabled until the stored calendar is read: empty fields must not stand for it.
  readUntilAnswered(
    () => client.from('school_calendar').select('*').eq('id', 1),
    (row) => {
      show(row);
      if (el('cal-status').textContent === LOAD_FAILED_TEXT) el('cal-status').textContent = '';
      el('cal-save').disabled = false;
    },
    () => { el('cal-status').textContent = LOAD_FAILED_TEXT; });

  function collect() {
    const errors = [];
    const zone = el('cal-zone').value.trim();
    if (!isTimeZone(zone)) errors.push(`Time zone: "${zone}" is not a time zone (for example Europe/London)`);
    const offset = Number(el('cal-offset').value);
    if (!Number.isInteger(offset) || Math.abs(offset) > 900) errors.push('Bell offset: a whole number of seconds up to 900 either way');
    const schedules = parseSchedules(el('cal-schedules').value);
    const terms = parseRanges(el('cal-terms').value, 'Terms');
    const holidays = parseRanges(el('cal-holidays').value, 'Holidays');
    const changes = parseChanges(el('cal-changes').value, schedules.schedules);
    const exams = parseExams(el('cal-exams').value);
    errors.push(...schedules.errors, ...terms.errors, ...holidays.errors, ...changes.errors, ...exams.errors);
    const weeks = Number(el('cal-weeks').value);
    if (weeks > 1 && el('cal-start').value === '') errors.push('Rotation: choose the date its first week starts');
    const weekdays = {};
    for (let day = 1; day <= 7; day++) if (el(`cal-day-${day}`).value) weekdays[day] = el(`cal-day-${day}`).value;
    return {
      errors,
      row: {
        id: 1, time_zone: zone, bell_offset_seconds: offset, cycle_weeks: weeks, cycle_start: el('cal-start').value || null,
        holiday_rule: el('cal-rule').value, schedules: schedules.schedules, weekdays, terms: terms.ranges,
        holidays: holidays.ranges, changes: changes.changes, exams: exams.exams,
      },
    };
  }

  el('cal-save').addEventListener('click', async () => {
    const { errors, row } = collect();
    el('cal-errors').replaceChildren(...errors.map((text) => Object.assign(document.createElement('li'), { textContent: text })));
    if (errors.length > 0) {
      el('cal-status').textContent = 'Not saved: see the lines below';
      return;
    }
    el('cal-save').disabled = true;
    const { error } = await client.from('school_calendar').upsert(row);
    el('cal-save').disabled = false;
    if (error) el('cal-status').textContent = `Not saved: ${error.message}`;
    else confirm('cal-status', '✓ Calendar saved');
  });

  el('cal-import').addEventListener('change', async () => {
    const files = [...el('cal-import').files];
    const target = el(el('cal-import-into').value);
    const lines = [];
    let ICAL;
    try {
      ICAL = (await import(ICAL_LIBRARY)).default;
    } catch {
      el('cal-import-status').textContent = 'The iCalendar reader could not be loaded.';
      return;
    }
    for (const file of files) {
      const { ranges, error } = rangesFromICal(ICAL, file.name, await file.text());
      lines.push(error ?? `${file.name}: ${ranges.length} added`);
      if (!error) target.value = [target.value.trim(), rangesText(ranges)].filter(Boolean).join('\n');
    }
    el('cal-import-status').textContent = lines.join('; ');
    el('cal-import').value = '';
  });
}
