-- Slatewise: the classroom tools beyond the first three cards (groups, the expectations board,
-- the noise meter), and the state each teacher's cards keep. Safe to run again on an existing
-- project.

-- Module flags: off for every account until the administrator turns them on.
alter table public.profiles add column if not exists can_make_groups boolean not null default false;
alter table public.profiles add column if not exists can_set_expectations boolean not null default false;
alter table public.profiles add column if not exists can_use_noise_meter boolean not null default false;
grant update (can_make_groups, can_set_expectations, can_use_noise_meter) on table public.profiles to authenticated;

-- One row per teacher and piece of card state: the picker's round of a class ("picker:8a"),
-- today's absent pupils ("absent:8a"), pairs kept apart ("apart:8a"), the expectations board
-- ("expectations") and the noise meter's settings ("noise_meter"). The value is the card's own
-- JSON; a teacher's rows are theirs alone and go with the account.
create table if not exists public.card_state (
  owner_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  key text not null,
  value jsonb not null,
  revision bigint not null default 0,
  updated_at timestamptz not null default now(),
  primary key (owner_id, key),
  constraint card_state_key_shape check (key ~ '^[a-z_]{1,20}(:[a-z0-9]{1,8})?$'),
  -- A class's state is a few kilobytes; the cap stops one account from filling the database.
  constraint card_state_value_size check (octet_length(value::text) <= 32768)
);

-- Like the handover note, every write advances the revision, so a dashboard writes only over
-- the state it has seen and a second open dashboard never overwrites it unseen.
create sequence if not exists public.card_state_revision_seq;
revoke all on sequence public.card_state_revision_seq from public, anon, authenticated;

drop trigger if exists card_state_advance_revision on public.card_state;
create trigger card_state_advance_revision
  before insert or update on public.card_state
  for each row execute function public.advance_revision('public.card_state_revision_seq');
drop function if exists public.advance_card_state_revision();

-- Only the owner: not even the administrator reads another teacher's cards (absences and
-- pupils kept apart are the teacher's own notes on the class).
revoke all on table public.card_state from public, anon, authenticated;
grant select on table public.card_state to authenticated;
grant insert (key, value) on table public.card_state to authenticated;
grant update (value) on table public.card_state to authenticated;

alter table public.card_state enable row level security;

drop policy if exists card_state_owner_read on public.card_state;
create policy card_state_owner_read on public.card_state for select to authenticated
  using (owner_id = (select auth.uid()));

drop policy if exists card_state_owner_insert on public.card_state;
create policy card_state_owner_insert on public.card_state for insert to authenticated
  with check (owner_id = (select auth.uid()));

drop policy if exists card_state_owner_update on public.card_state;
create policy card_state_owner_update on public.card_state for update to authenticated
  using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));
