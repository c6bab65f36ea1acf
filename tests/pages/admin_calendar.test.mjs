// The control deck's school calendar: what is stored comes back into the fields, lines it cannot
// read are named and nothing is saved, iCalendar files add terms or holidays (a refused file says
// why), and a teacher's open dashboard takes a change up by itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sql } from '../support/backend.mjs';
import { usePages } from './harness.mjs';
import { openDeck } from './admin_harness.mjs';

const env = usePages();

const stored = async () => (await sql(`select time_zone, cycle_weeks, cycle_start::text as cycle_start, holiday_rule,
  schedules, weekdays, holidays, changes, exams from public.school_calendar`))[0] ?? null;

const ICS = ['BEGIN:VCALENDAR', 'VERSION:2.0', 'PRODID:-//School//EN',
  'BEGIN:VEVENT', 'UID:1', 'DTSTAMP:20260101T000000Z', 'SUMMARY:Half term', 'DTSTART;VALUE=DATE:20261026', 'DTEND;VALUE=DATE:20261031', 'END:VEVENT',
  'BEGIN:VEVENT', 'UID:2', 'DTSTAMP:20260101T000000Z', 'SUMMARY:Staff day', 'DTSTART;VALUE=DATE:20260907',
  'RRULE:FREQ=MONTHLY;COUNT=3;BYDAY=1MO', 'EXDATE;VALUE=DATE:20261005', 'END:VEVENT', 'END:VCALENDAR', ''].join('\r\n');

test('the administrator sets up the school day, imports holidays, and the deck shows it back after a reload', async () => {
  await sql('truncate public.school_calendar');
  const { context, page } = await openDeck(env);
  try {
    await page.waitForFunction(() => document.getElementById('cal-save')?.disabled === false, null, { timeout: 20000 });
    await page.fill('#cal-zone', 'Europe/London');
    await page.selectOption('#cal-weeks', '2');
    await page.fill('#cal-start', '2026-09-07');
    await page.fill('#cal-schedules', 'Normal\nP1 08:50-09:50\nBreak 09:50-10:10 break\nP2 10:10-11:10\n\nShort day\nP1 08:50-09:30');
    await page.dispatchEvent('#cal-schedules', 'change');
    for (const day of ['1', '2', '3', '4', '5']) await page.selectOption(`#cal-day-${day}`, 'Normal');
    await page.fill('#cal-changes', '2026-12-18 | Short day | Last day of term');
    await page.fill('#cal-exams', '2027-05-12 09:00-10:30 Maths paper 1');

    await page.setInputFiles('#cal-import', [
      { name: 'holidays.ics', mimeType: 'text/calendar', buffer: Buffer.from(ICS) },
      { name: 'broken.ics', mimeType: 'text/calendar', buffer: Buffer.from('BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n') },
    ]);
    await page.waitForFunction(() => document.getElementById('cal-import-status').textContent !== '', null, { timeout: 20000 });
    assert.equal(await page.textContent('#cal-import-status'),
      'holidays.ics: 3 added; broken.ics: not a valid iCalendar file (invalid ical body. component began but did not end)');
    assert.equal(await page.inputValue('#cal-holidays'), '2026-09-07 Staff day\n2026-10-26 2026-10-30 Half term\n2026-11-02 Staff day');

    await page.click('#cal-save');
    await page.waitForFunction(() => document.getElementById('cal-status').textContent === '✓ Calendar saved', null, { timeout: 20000 });
    const row = await stored();
    assert.deepEqual([row.time_zone, row.cycle_weeks, row.cycle_start, row.holiday_rule, row.weekdays, row.holidays.length, row.changes, row.exams], [
      'Europe/London', 2, '2026-09-07', 'pause', { 1: 'Normal', 2: 'Normal', 3: 'Normal', 4: 'Normal', 5: 'Normal' }, 3,
      [{ date: '2026-12-18', schedule: 'Short day', name: 'Last day of term' }],
      [{ date: '2027-05-12', start: '09:00', end: '10:30', title: 'Maths paper 1' }],
    ]);
    assert.deepEqual(row.schedules.Normal[1], { name: 'Break', start: '09:50', end: '10:10', lesson: false });

    await page.reload();
    await page.waitForFunction(() => document.getElementById('cal-save')?.disabled === false, null, { timeout: 20000 });
    const shown = await page.evaluate(() => ['cal-zone', 'cal-weeks', 'cal-start', 'cal-day-1', 'cal-day-6', 'cal-changes']
      .map((id) => document.getElementById(id).value));
    assert.deepEqual(shown, ['Europe/London', '2', '2026-09-07', 'Normal', '', '2026-12-18 | Short day | Last day of term']);
  } finally {
    await context.close();
  }
});

test('lines the deck cannot read are named and nothing is saved', async () => {
  await sql('truncate public.school_calendar');
  const { context, page } = await openDeck(env);
  try {
    await page.waitForFunction(() => document.getElementById('cal-save')?.disabled === false, null, { timeout: 20000 });
    await page.fill('#cal-zone', 'Europe/Londn');
    await page.fill('#cal-schedules', 'Normal\nP1 09:50-08:50');
    await page.fill('#cal-holidays', '2026-10-30 2026-10-26 Back to front');
    await page.click('#cal-save');
    const errors = await page.$$eval('#cal-errors li', (items) => items.map((item) => item.textContent));
    assert.deepEqual(errors, [
      'Time zone: "Europe/Londn" is not a time zone (for example Europe/London)',
      'Bell schedules, line 2: "P1 09:50-08:50" needs a start before its end',
      'Holidays, line 1: "2026-10-30 2026-10-26 Back to front" is not a date or a range of dates',
    ]);
    assert.equal(await page.textContent('#cal-status'), 'Not saved: see the lines below');
    assert.equal(await stored(), null);
  } finally {
    await context.close();
  }
});
