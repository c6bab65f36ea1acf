// The school's calendar: every signed-in teacher reads it, only the administrator writes it, and
// a calendar the board could not use is refused by the database. A teacher's own timetable is
// card state, theirs alone. Through supabase-js, against PostgreSQL.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createTeacher, newClient, resetData, signInAdmin, sql } from '../support/backend.mjs';
import { asCalendar } from '../../dist/js/timetable/calendar.js';

let teacher;
let other;
let admin;

const CALENDAR = {
  id: 1,
  time_zone: 'Europe/London',
  cycle_weeks: 2,
  cycle_start: '2026-09-07',
  holiday_rule: 'pause',
  schedules: { Normal: [{ name: 'P1', start: '08:50', end: '09:50' }] },
  weekdays: { 1: 'Normal', 2: 'Normal' },
  holidays: [{ start: '2026-10-26', end: '2026-10-30', name: 'Half term' }],
};

const stored = async () => (await sql('select time_zone, cycle_weeks, holidays from public.school_calendar'))[0] ?? null;

before(async () => {
  await resetData();
  teacher = await createTeacher('calendar');
  other = await createTeacher('calendar-other');
  admin = await signInAdmin();
});

test('only the administrator writes the calendar; every signed-in teacher reads it whole', async () => {
  const refused = [
    { who: 'a teacher inserting', write: () => teacher.client.from('school_calendar').insert({ ...CALENDAR, time_zone: 'Asia/Tokyo' }) },
    { who: 'nobody signed in', write: () => newClient().from('school_calendar').upsert({ ...CALENDAR, time_zone: 'Asia/Tokyo' }) },
  ];
  for (const c of refused) {
    await c.write();
    assert.equal(await stored(), null, `${c.who} stores nothing`);
  }

  const { error } = await admin.from('school_calendar').upsert(CALENDAR);
  assert.equal(error, null);
  await teacher.client.from('school_calendar').update({ cycle_weeks: 1, holidays: [] }).eq('id', 1);
  await teacher.client.from('school_calendar').upsert({ ...CALENDAR, cycle_weeks: 3 });
  assert.deepEqual(await stored(), { time_zone: 'Europe/London', cycle_weeks: 2, holidays: CALENDAR.holidays },
    'a teacher\'s update or upsert changes nothing');

  const read = await other.client.from('school_calendar').select('*').eq('id', 1).single();
  assert.equal(read.error, null);
  const calendar = asCalendar({
    timeZone: read.data.time_zone, cycleWeeks: read.data.cycle_weeks, cycleStart: read.data.cycle_start,
    holidayRule: read.data.holiday_rule, schedules: read.data.schedules, weekdays: read.data.weekdays,
    holidays: read.data.holidays,
  });
  assert.deepEqual([calendar.timeZone, calendar.cycleWeeks, calendar.cycleStart, calendar.holidays[0].name],
    ['Europe/London', 2, '2026-09-07', 'Half term'], 'the rotation comes back as it was stored');

  const anonymous = await newClient().from('school_calendar').select('*');
  assert.ok(anonymous.error || anonymous.data.length === 0, 'nobody signed in reads nothing');
});

test('a calendar the board could not use is refused', async () => {
  const cases = [
    { why: 'an unknown time zone', change: { time_zone: 'Mars/Olympus' } },
    { why: 'a rotation of five weeks', change: { cycle_weeks: 5 } },
    { why: 'an unknown holiday rule', change: { holiday_rule: 'sometimes' } },
    { why: 'a bell offset of an hour', change: { bell_offset_seconds: 3600 } },
    { why: 'holidays that are not a list', change: { holidays: { start: '2026-10-26' } } },
    { why: 'a calendar over 128 KiB', change: { holidays: Array.from({ length: 3000 }, () => ({ start: '2026-10-26', name: 'x'.repeat(40) })) } },
    { why: 'a second calendar', change: { id: 2 } },
  ];
  for (const c of cases) {
    const { error } = await admin.from('school_calendar').upsert({ ...CALENDAR, ...c.change });
    assert.ok(error, `${c.why} is refused`);
    assert.deepEqual(await stored(), { time_zone: 'Europe/London', cycle_weeks: 2, holidays: CALENDAR.holidays }, `${c.why} changes nothing`);
  }
});

test('the timetable module starts off, only the administrator turns it on, and a teacher\'s lessons are their own', async () => {
  const flag = async (id) => (await sql('select can_see_timetable from public.profiles where id = $1', [id]))[0].can_see_timetable;
  assert.equal(await flag(teacher.id), false);
  await teacher.client.from('profiles').update({ can_see_timetable: true }).eq('id', teacher.id);
  assert.equal(await flag(teacher.id), false, 'a teacher cannot turn it on for themself');
  assert.equal((await admin.from('profiles').update({ can_see_timetable: true }).eq('id', teacher.id)).error, null);
  assert.equal(await flag(teacher.id), true);

  const lessons = { lessons: { '1-1-P1': { class: '8A', subject: 'Maths', room: '12' } }, reminderMinutes: 2 };
  assert.equal((await teacher.client.from('card_state').insert({ key: 'timetable', value: lessons })).error, null);
  for (const [who, client] of [['another teacher', other.client], ['the administrator', admin]]) {
    const { data } = await client.from('card_state').select('key').eq('key', 'timetable');
    assert.deepEqual(data, [], `${who} does not see the lessons`);
  }
});
