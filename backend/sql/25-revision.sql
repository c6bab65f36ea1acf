-- Slatewise: rows a dashboard writes only over the revision it read (the handover note, each
-- teacher's card state) carry a revision that the database advances on every insert and update,
-- whoever writes. One trigger function serves every such table; the trigger names the table's
-- own sequence. Safe to run again on an existing project.

-- Runs as its owner: the API roles get no rights on the sequences, and a revision sent by a
-- client is always replaced. A table with an `updated_at` column gets the time of the write too.
create or replace function public.advance_revision()
returns trigger
language plpgsql
security definer
set search_path = ''
as $$
begin
  return jsonb_populate_record(new, jsonb_build_object(
    'revision', nextval(tg_argv[0]::regclass),
    'updated_at', now()));
end;
$$;

revoke all on function public.advance_revision() from public;
