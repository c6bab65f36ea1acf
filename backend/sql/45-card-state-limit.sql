-- Slatewise: how many card-state rows one account can keep. A teacher's cards keep a few rows
-- per class; the cap stops one account from filling the database (or slowing every read of the
-- table) with made-up keys. Safe to run again on an existing project.

create or replace function public.limit_card_state_rows()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  -- One account's inserts are counted one at a time, so that two at once cannot both slip under.
  perform pg_advisory_xact_lock(hashtextextended('card_state:' || new.owner_id::text, 0));
  -- An upsert of a key the account already has becomes an update: it adds no row.
  if not exists (select 1 from public.card_state where owner_id = new.owner_id and key = new.key)
     and (select count(*) from public.card_state where owner_id = new.owner_id) >= 500 then
    raise exception 'An account can keep at most 500 card-state rows'
      using errcode = '23514', hint = 'remove rows the cards no longer use';
  end if;
  return new;
end;
$$;

revoke all on function public.limit_card_state_rows() from public;

drop trigger if exists card_state_row_limit on public.card_state;
create trigger card_state_row_limit
  before insert on public.card_state
  for each row execute function public.limit_card_state_rows();
