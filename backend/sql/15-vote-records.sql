-- Slatewise: who cast each lesson vote, and a cap on how fast one account can vote, so that one
-- account cannot skew the engagement report. The report sums the counters and never shows the voter.

alter table public.class_moods
  add column if not exists voter_id uuid default auth.uid() references auth.users (id) on delete set null;
alter table public.class_moods
  add column if not exists cast_at timestamptz not null default now();
create index if not exists class_moods_voter_recent on public.class_moods (voter_id, cast_at);

-- A lesson's worth of votes a minute; the pages send one per click.
create or replace function public.limit_vote_rate()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
declare
  recent integer;
begin
  if new.voter_id is null then
    return new;  -- written by the operator, not through the API
  end if;
  -- One voter's concurrent inserts take turns, so none of them miscounts.
  perform pg_advisory_xact_lock(hashtextextended('class_moods:' || new.voter_id::text, 0));
  select count(*) into recent from public.class_moods m
  where m.voter_id = new.voter_id and m.cast_at > now() - interval '1 minute';
  if recent >= 20 then
    raise exception 'Too many votes from one account: at most 20 a minute'
      using errcode = 'PT429', hint = 'Wait a minute before voting again.';
  end if;
  return new;
end;
$$;

revoke all on function public.limit_vote_rate() from public;

drop trigger if exists class_moods_limit_vote_rate on public.class_moods;
create trigger class_moods_limit_vote_rate
  before insert on public.class_moods
  for each row execute function public.limit_vote_rate();
