-- What a hosted project already provides and plain PostgreSQL lacks: the API roles, the
-- accounts table, the claim helpers, and the session records of the local auth service.
-- Applied by the local service only, before the classroom SQL.

do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  -- The role auth hooks run as; the service takes it to call the sign-up hook.
  if not exists (select 1 from pg_roles where rolname = 'supabase_auth_admin') then
    create role supabase_auth_admin nologin noinherit;
  end if;
  -- The service switches to these roles per request; a superuser needs no membership.
  if not (select rolsuper from pg_roles where rolname = current_user) then
    execute format('grant anon, authenticated, supabase_auth_admin to %I', current_user);
  end if;
end;
$$;

create schema if not exists auth;
revoke all on schema auth from public;
grant usage on schema auth to anon, authenticated;
grant usage on schema public to anon, authenticated;

create table if not exists auth.users (
  id uuid primary key default gen_random_uuid(),
  email text not null,
  encrypted_password text not null,
  raw_user_meta_data jsonb not null default '{}'::jsonb,
  raw_app_meta_data jsonb not null default '{"provider": "email", "providers": ["email"]}'::jsonb,
  email_confirmed_at timestamptz,
  last_sign_in_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create unique index if not exists users_email_key on auth.users (lower(email));

create table if not exists auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now()
);

-- Refresh tokens are kept as SHA-256 digests; a token is good once.
create table if not exists auth.refresh_tokens (
  token_hash bytea primary key,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now()
);
create index if not exists refresh_tokens_session_idx on auth.refresh_tokens (session_id);
-- When a token was used: a second use soon after is a concurrent refresh, a later one a stolen copy.
alter table auth.refresh_tokens add column if not exists revoked_at timestamptz;

revoke all on all tables in schema auth from public, anon, authenticated;

-- The claims of the request's token, as set by the service for the transaction.
create or replace function auth.jwt()
returns jsonb
language sql
stable
as $$
  select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb;
$$;

create or replace function auth.uid()
returns uuid
language sql
stable
as $$
  select nullif(auth.jwt() ->> 'sub', '')::uuid;
$$;

create or replace function auth.role()
returns text
language sql
stable
as $$
  select nullif(auth.jwt() ->> 'role', '');
$$;

grant execute on function auth.jwt(), auth.uid(), auth.role() to anon, authenticated;

-- Starts a table request: a token must name a session that still exists (it ends at logout, and
-- with its account), then the request takes the caller's role and claims for this transaction.
create or replace function auth.begin_request(request_role text, claims text, session_id text)
returns void
language plpgsql
as $$
begin
  if request_role <> 'anon' and not (
      session_id ~ '^[0-9a-fA-F-]{36}$' and (claims::jsonb ->> 'sub') ~ '^[0-9a-fA-F-]{36}$'
      and exists (select 1 from auth.sessions s
                  where s.id = session_id::uuid and s.user_id = (claims::jsonb ->> 'sub')::uuid)) then
    raise exception 'Session from session_id claim in JWT does not exist' using errcode = 'SW401';
  end if;
  perform set_config('role', request_role, true);
  perform set_config('request.jwt.claims', claims, true);
end;
$$;
revoke all on function auth.begin_request(text, text, text) from public;
