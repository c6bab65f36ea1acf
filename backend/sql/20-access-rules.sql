-- Slatewise: who may read and write what. Row-level security decides every request;
-- the table grants only open the doors the policies then guard.

-- The administrator is the account listed here. Only the database owner (the operator,
-- through the SQL editor or a direct connection) can write this schema: it is not exposed
-- to the API and the API roles get no rights on it.
create schema if not exists private;
revoke all on schema private from public;

create table if not exists private.administrators (
  user_id uuid primary key references auth.users (id) on delete cascade
);
revoke all on table private.administrators from public;

create or replace function public.is_admin()
returns boolean
language sql
stable
security definer
set search_path = ''
as $$
  select exists (select 1 from private.administrators a where a.user_id = auth.uid());
$$;

revoke all on function public.is_admin() from public;
grant execute on function public.is_admin() to authenticated;

-- Least privilege: start from nothing, then grant what the pages need.
revoke all on table public.profiles, public.announcements, public.custom_audio,
  public.teacher_notes, public.rosters, public.class_moods from public, anon, authenticated;

grant select on table public.profiles to authenticated;
-- Only the module flags can ever change through the API; the policy limits that to the administrator.
grant update (can_see_timer, can_see_picker, has_buzzer) on table public.profiles to authenticated;
grant select, insert, update on table public.announcements, public.custom_audio,
  public.teacher_notes, public.rosters to authenticated;
grant select on table public.class_moods to authenticated;
grant insert (class_id, good_votes, ok_votes, bad_votes) on table public.class_moods to authenticated;

alter table public.profiles enable row level security;
alter table public.announcements enable row level security;
alter table public.custom_audio enable row level security;
alter table public.teacher_notes enable row level security;
alter table public.rosters enable row level security;
alter table public.class_moods enable row level security;

-- profiles: each account reads its own row; the administrator reads all and sets module flags.
drop policy if exists profiles_read on public.profiles;
create policy profiles_read on public.profiles for select to authenticated
  using (id = (select auth.uid()) or (select public.is_admin()));

drop policy if exists profiles_admin_update on public.profiles;
create policy profiles_admin_update on public.profiles for update to authenticated
  using ((select public.is_admin())) with check ((select public.is_admin()));

-- announcements and custom_audio: everyone signed in reads row 1; the administrator upserts it.
drop policy if exists announcements_read on public.announcements;
create policy announcements_read on public.announcements for select to authenticated
  using (id = 1);

drop policy if exists announcements_admin_insert on public.announcements;
create policy announcements_admin_insert on public.announcements for insert to authenticated
  with check (id = 1 and (select public.is_admin()));

drop policy if exists announcements_admin_update on public.announcements;
create policy announcements_admin_update on public.announcements for update to authenticated
  using (id = 1 and (select public.is_admin())) with check (id = 1 and (select public.is_admin()));

drop policy if exists custom_audio_read on public.custom_audio;
create policy custom_audio_read on public.custom_audio for select to authenticated
  using (id = 1);

drop policy if exists custom_audio_admin_insert on public.custom_audio;
create policy custom_audio_admin_insert on public.custom_audio for insert to authenticated
  with check (id = 1 and (select public.is_admin()));

drop policy if exists custom_audio_admin_update on public.custom_audio;
create policy custom_audio_admin_update on public.custom_audio for update to authenticated
  using (id = 1 and (select public.is_admin())) with check (id = 1 and (select public.is_admin()));

-- teacher_notes: one shared note, read and upserted by everyone signed in.
drop policy if exists teacher_notes_read on public.teacher_notes;
create policy teacher_notes_read on public.teacher_notes for select to authenticated
  using (id = 1);

drop policy if exists teacher_notes_insert on public.teacher_notes;
create policy teacher_notes_insert on public.teacher_notes for insert to authenticated
  with check (id = 1);

drop policy if exists teacher_notes_update on public.teacher_notes;
create policy teacher_notes_update on public.teacher_notes for update to authenticated
  using (id = 1) with check (id = 1);

-- rosters: everyone signed in reads; the administrator upserts.
drop policy if exists rosters_read on public.rosters;
create policy rosters_read on public.rosters for select to authenticated
  using (true);

drop policy if exists rosters_admin_insert on public.rosters;
create policy rosters_admin_insert on public.rosters for insert to authenticated
  with check ((select public.is_admin()));

drop policy if exists rosters_admin_update on public.rosters;
create policy rosters_admin_update on public.rosters for update to authenticated
  using ((select public.is_admin())) with check ((select public.is_admin()));

-- class_moods: everyone signed in adds votes, each recorded as their own (voter_id is not
-- writable: it takes the caller's id); only the administrator reads them.
drop policy if exists class_moods_insert on public.class_moods;
create policy class_moods_insert on public.class_moods for insert to authenticated
  with check (voter_id = (select auth.uid()));

drop policy if exists class_moods_admin_read on public.class_moods;
create policy class_moods_admin_read on public.class_moods for select to authenticated
  using ((select public.is_admin()));
