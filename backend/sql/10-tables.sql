-- Slatewise: the six classroom tables and the profile made for every new account.
-- Safe to run again: everything is created only when missing or replaced in place.

create table if not exists public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  email text,
  can_see_timer boolean not null default false,
  can_see_picker boolean not null default false,
  has_buzzer boolean not null default false
);

-- The three singletons: only the row with id 1 is used (the access rules admit no other).
create table if not exists public.announcements (
  id integer primary key,
  message text
);

create table if not exists public.custom_audio (
  id integer primary key,
  buzzer_url text,
  message_url text
);

create table if not exists public.teacher_notes (
  id integer primary key,
  note_text text
);

create table if not exists public.rosters (
  class_id text primary key,
  student_names text
);

-- One row per lesson vote: exactly one counter is 1, so one row is one vote.
create table if not exists public.class_moods (
  id bigint generated always as identity primary key,
  class_id text not null,
  good_votes integer not null default 0,
  ok_votes integer not null default 0,
  bad_votes integer not null default 0,
  constraint class_moods_one_vote check (
    good_votes in (0, 1) and ok_votes in (0, 1) and bad_votes in (0, 1)
    and good_votes + ok_votes + bad_votes = 1)
);

-- Every account gets its profile at sign-up, with every module off.
create or replace function public.handle_new_account()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  insert into public.profiles (id, email, can_see_timer, can_see_picker, has_buzzer)
  values (new.id, new.email, false, false, false)
  on conflict (id) do nothing;
  return new;
end;
$$;

revoke all on function public.handle_new_account() from public;

drop trigger if exists on_auth_user_created on auth.users;
create trigger on_auth_user_created
  after insert on auth.users
  for each row execute function public.handle_new_account();

-- Accounts that existed before this SQL first ran get their profile too.
insert into public.profiles (id, email)
select u.id, u.email from auth.users u
on conflict (id) do nothing;
