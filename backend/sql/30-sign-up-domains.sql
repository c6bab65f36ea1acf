-- Slatewise: who may sign up. A school lists its e-mail domains; a sign-up from any other domain
-- is refused before the account is made. With no domain listed, anyone may sign up, as before.
-- The auth service calls the function below before creating each account (its "before user
-- created" hook), as the role supabase_auth_admin, which alone gets rights to it.

create schema if not exists private;
revoke all on schema private from public;

-- Domains in lower case, without '@'; a sub-domain is an entry of its own.
create table if not exists private.signup_domains (
  domain text primary key,
  constraint signup_domains_plain check (domain = lower(domain) and domain <> '' and position('@' in domain) = 0)
);
revoke all on table private.signup_domains from public;

-- `event` carries the account about to be made under "user" (email, raw_user_meta_data, ...).
-- Answers {} to allow, or {"error": {"http_code": 403, "message": ...}} to refuse.
create or replace function public.before_user_created(event jsonb)
returns jsonb
language plpgsql
stable
set search_path = ''
as $$
declare
  email_domain text := lower(substring(coalesce(event -> 'user' ->> 'email', '') from '@([^@]*)$'));
  allowed text;
begin
  if not exists (select 1 from private.signup_domains) then
    return '{}'::jsonb;
  end if;
  if exists (select 1 from private.signup_domains d where d.domain = email_domain) then
    return '{}'::jsonb;
  end if;
  select string_agg(d.domain, ' or ' order by d.domain) into allowed from private.signup_domains d;
  return jsonb_build_object('error', jsonb_build_object(
    'http_code', 403,
    'message', 'Sign-ups are limited to ' || allowed || ' addresses.'));
end;
$$;

revoke all on function public.before_user_created(jsonb) from public, anon, authenticated;
do $$
begin
  -- Hosted projects grant new functions to service_role by default; the hook is not for it.
  if exists (select 1 from pg_roles where rolname = 'service_role') then
    revoke all on function public.before_user_created(jsonb) from service_role;
  end if;
end;
$$;
grant usage on schema private to supabase_auth_admin;
grant select on table private.signup_domains to supabase_auth_admin;
grant execute on function public.before_user_created(jsonb) to supabase_auth_admin;
