-- Sign-in through a school's OpenID Connect provider: the providers an administrator set up, the
-- flows on their way through the provider, the one-use codes the app exchanges for a session, and
-- which provider subject is which account. Of what a provider sends, only the subject and the
-- e-mail are kept. Applied by the local service only.

create table if not exists auth.oidc_providers (
  name text primary key,
  issuer text not null,
  client_id text not null,
  -- AES-256-GCM under a key derived from the data folder's signing secret: a copy of the
  -- database alone holds no usable client secret.
  client_secret_sealed bytea not null,
  -- Only for a directory whose users cannot choose their own e-mail address.
  link_existing_accounts boolean not null default false,
  created_at timestamptz not null default now(),
  constraint oidc_providers_name check (name ~ '^[a-z0-9][a-z0-9_-]{0,31}$' and name not in ('email', 'phone'))
);

-- A flow between authorize and callback; `state` is its one-use key.
create table if not exists auth.oidc_flows (
  state text primary key,
  nonce text not null,
  provider text not null references auth.oidc_providers (name) on delete cascade,
  redirect_to text not null,
  code_challenge text not null,
  provider_verifier text not null,
  created_at timestamptz not null default now()
);
create index if not exists oidc_flows_created_idx on auth.oidc_flows (created_at);

-- Codes are kept as SHA-256 digests, good for one exchange with the verifier of their challenge.
create table if not exists auth.oidc_codes (
  code_hash bytea primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  code_challenge text not null,
  created_at timestamptz not null default now(),
  used_at timestamptz
);
create index if not exists oidc_codes_created_idx on auth.oidc_codes (created_at);

-- An account is found by its provider's subject, never by the e-mail alone. A provider removed and
-- added again under its name finds its teachers' accounts again.
create table if not exists auth.identities (
  provider text not null,
  subject text not null,
  user_id uuid not null references auth.users (id) on delete cascade,
  email text not null,
  created_at timestamptz not null default now(),
  last_sign_in_at timestamptz,
  primary key (provider, subject)
);
create index if not exists identities_user_idx on auth.identities (user_id);

revoke all on auth.oidc_providers, auth.oidc_flows, auth.oidc_codes, auth.identities from public, anon, authenticated;
do $$
begin
  if exists (select 1 from pg_roles where rolname = 'slatewise_api') then
    grant select on table auth.oidc_providers to slatewise_api;
    grant select, insert, update, delete on table auth.oidc_flows, auth.oidc_codes, auth.identities to slatewise_api;
  end if;
end;
$$;
