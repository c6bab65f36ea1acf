-- The rights a service's login role needs, gathered in one role that it is made a member of: the
-- account tables the auth service keeps, starting a table request, and the request roles it
-- switches to. It owns nothing and passes no row-level security, so a statement run before the
-- switch can do no more than that.
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'slatewise_api') then
    create role slatewise_api nologin inherit;
  end if;
end;
$$;

grant anon, authenticated, supabase_auth_admin to slatewise_api;
grant usage on schema auth to slatewise_api;
grant select, insert, update, delete on table auth.users, auth.sessions, auth.refresh_tokens to slatewise_api;
grant execute on function auth.begin_request(text, text, text) to slatewise_api;
-- What was applied, so that serving can check it runs on its own version's tables.
grant usage on schema slatewise to slatewise_api;
grant select on table slatewise.applied_sql to slatewise_api;
