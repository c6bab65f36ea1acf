-- The sign-in and sign-up throttles' counts, kept in the database so that every service instance
-- in front of it counts the same attempts. A key (an account's address, a client's address) is
-- stored as its SHA-256 digest: the table holds no address, and every row is the same size. A
-- row lives until its window ends; recording an attempt clears the ended ones.
create table if not exists auth.throttles (
  kind text not null,
  key_hash bytea not null,
  attempts integer not null,
  ends_at timestamptz not null,
  primary key (kind, key_hash)
);
create index if not exists throttles_ends_at_idx on auth.throttles (ends_at);

revoke all on table auth.throttles from public, anon, authenticated;
grant select, insert, update, delete on table auth.throttles to slatewise_api;
