-- Slatewise: the school day. The school's calendar (bell schedules, the rotation of cycle weeks,
-- terms, holidays, one-off changes, the time zone, the bell offset, the school's exams) is one
-- row that every signed-in teacher reads and only the administrator writes. A teacher's own
-- lessons, swaps and exams are card state ('timetable', 'swaps', 'exams'), the owner's alone.
-- Safe to run again on an existing project.

alter table public.profiles add column if not exists can_see_timetable boolean not null default false;
grant update (can_see_timetable) on table public.profiles to authenticated;

create or replace function private.is_time_zone(zone text)
returns boolean
language sql
stable
set search_path = ''
as $$
  select exists (select 1 from pg_catalog.pg_timezone_names where name = zone);
$$;

-- One row, written whole: the rotation is kept in its own typed columns, so nothing that reads
-- or migrates the lists can lose it.
create table if not exists public.school_calendar (
  id smallint primary key default 1 check (id = 1),
  time_zone text not null default 'UTC' check (private.is_time_zone(time_zone)),
  bell_offset_seconds integer not null default 0 check (bell_offset_seconds between -900 and 900),
  cycle_weeks smallint not null default 1 check (cycle_weeks between 1 and 4),
  cycle_start date,
  -- 'pause': a week without a school day does not move the rotation on; 'continue': it does.
  holiday_rule text not null default 'pause' check (holiday_rule in ('pause', 'continue')),
  schedules jsonb not null default '{}' check (jsonb_typeof(schedules) = 'object'),
  weekdays jsonb not null default '{}' check (jsonb_typeof(weekdays) = 'object'),
  terms jsonb not null default '[]' check (jsonb_typeof(terms) = 'array'),
  holidays jsonb not null default '[]' check (jsonb_typeof(holidays) = 'array'),
  changes jsonb not null default '[]' check (jsonb_typeof(changes) = 'array'),
  exams jsonb not null default '[]' check (jsonb_typeof(exams) = 'array'),
  updated_at timestamptz not null default now(),
  -- A year's calendar is a few kilobytes; every teacher reads it each minute.
  constraint school_calendar_size check (
    octet_length(schedules::text) + octet_length(weekdays::text) + octet_length(terms::text)
    + octet_length(holidays::text) + octet_length(changes::text) + octet_length(exams::text) <= 131072)
);

create or replace function public.touch_school_calendar()
returns trigger
language plpgsql
set search_path = ''
as $$
begin
  new.updated_at := now();
  return new;
end;
$$;

revoke all on function public.touch_school_calendar() from public;

drop trigger if exists school_calendar_touch on public.school_calendar;
create trigger school_calendar_touch
  before insert or update on public.school_calendar
  for each row execute function public.touch_school_calendar();

revoke all on table public.school_calendar from public, anon, authenticated;
grant select on table public.school_calendar to authenticated;
grant insert (id, time_zone, bell_offset_seconds, cycle_weeks, cycle_start, holiday_rule, schedules, weekdays,
  terms, holidays, changes, exams) on table public.school_calendar to authenticated;
grant update (time_zone, bell_offset_seconds, cycle_weeks, cycle_start, holiday_rule, schedules, weekdays,
  terms, holidays, changes, exams) on table public.school_calendar to authenticated;

alter table public.school_calendar enable row level security;

drop policy if exists school_calendar_read on public.school_calendar;
create policy school_calendar_read on public.school_calendar for select to authenticated
  using (true);

drop policy if exists school_calendar_admin_insert on public.school_calendar;
create policy school_calendar_admin_insert on public.school_calendar for insert to authenticated
  with check ((select public.is_admin()));

drop policy if exists school_calendar_admin_update on public.school_calendar;
create policy school_calendar_admin_update on public.school_calendar for update to authenticated
  using ((select public.is_admin())) with check ((select public.is_admin()));
