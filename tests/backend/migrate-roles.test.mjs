// A school's own PostgreSQL: `migrate` run as the owner role brings a fresh database to this
// version and records it, again changes nothing, and refuses a newer database; `serve` refuses a
// login role that is a superuser, bypasses row-level security or owns the tables, and a database
// not migrated; the login role of least privilege serves the pinned client.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { PG_SOCKET_DIR, sql } from '../support/backend.mjs';
import { query } from '../support/pg-client.mjs';
import { startService } from './lib.mjs';

const binary = process.env.SLATEWISE_TEST_BACKEND;
const tag = randomBytes(4).toString('hex');
const school = `sw_school_${tag}`;
const empty = `sw_empty_${tag}`;
const roles = { owner: `sw_owner_${tag}`, login: `sw_login_${tag}`, bypass: `sw_bypass_${tag}` };
let dataDir;

const urlFor = (user, database = school) =>
  `postgresql:///${database}?host=${encodeURIComponent(PG_SOCKET_DIR)}&user=${user}`;
const inSchool = (text, params = []) => query({ socketDir: PG_SOCKET_DIR, database: school }, text, params);

function backend(...args) {
  return spawnSync(binary, args, { encoding: 'utf8', timeout: 60000 });
}

before(async () => {
  dataDir = mkdtempSync(path.join(os.tmpdir(), 'slatewise-migrate-'));
  // The owner may create the request roles and its own database's schemas, nothing more.
  await sql(`create role ${roles.owner} login createrole`);
  await sql(`create database ${school} owner ${roles.owner}`);
  await sql(`create database ${empty} owner ${roles.owner}`);
});

after(async () => {
  for (const database of [school, empty]) await sql(`drop database if exists ${database} with (force)`);
  for (const role of [roles.login, roles.bypass, roles.owner]) await sql(`drop role if exists ${role}`);
  rmSync(dataDir, { recursive: true, force: true });
});

test('migrate applies every SQL file in order once, records it, and a second run changes nothing', async () => {
  const first = backend('migrate', '--database-url', urlFor(roles.owner));
  assert.equal(first.status, 0, first.stderr);
  const lines = first.stdout.trim().split('\n');
  const applied = lines.filter((line) => line.startsWith('applied '));
  assert.ok(applied.length >= 5, first.stdout);
  assert.match(applied[0], /local\/00-platform\.sql$/);
  assert.match(lines.at(-1), /^The database is at Slatewise \d+\.\d+\.\d+$/);

  const recorded = await inSchool('select name, applied_at::text as at from slatewise.applied_sql order by name');
  assert.deepEqual(recorded.map((r) => r.name).sort(), applied.map((l) => l.replace(/^applied +/, '')).sort());
  // The tables belong to the owner, not to whoever ran the server.
  const [{ owner }] = await inSchool(`select pg_get_userbyid(relowner) as owner from pg_class where oid = 'public.profiles'::regclass`);
  assert.equal(owner, roles.owner);

  const again = backend('migrate', '--database-url', urlFor(roles.owner));
  assert.equal(again.status, 0, again.stderr);
  assert.ok(again.stdout.split('\n').filter((l) => l.startsWith('applied')).length === 0, again.stdout);
  assert.deepEqual(await inSchool('select name, applied_at::text as at from slatewise.applied_sql order by name'), recorded);
});

test('migrate refuses a database that a newer version migrated, and changes nothing', async () => {
  const before = await inSchool('select name, sha256, program_version from slatewise.applied_sql order by name');
  for (const [name, version] of [['90-later-feature.sql', '0.1.0'], ['10-tables.sql', '99.0.0']]) {
    await inSchool(`insert into slatewise.applied_sql (name, sha256, program_version) values ($1, 'x', $2)
      on conflict (name) do update set program_version = excluded.program_version`, [name, version]);
    const refused = backend('migrate', '--database-url', urlFor(roles.owner));
    assert.equal(refused.status, 1, refused.stdout);
    assert.match(refused.stderr, /newer than this .*nothing was changed.*restore the backup taken before the upgrade/);
    await inSchool('delete from slatewise.applied_sql where name = $1', [name]);
    await inSchool(`insert into slatewise.applied_sql (name, sha256, program_version)
      select name, sha256, program_version from json_populate_recordset(null::slatewise.applied_sql, $1::json)
      on conflict (name) do nothing`, [JSON.stringify(before)]);
  }
  assert.deepEqual(await inSchool('select name, sha256, program_version from slatewise.applied_sql order by name'), before);
});

test('serve refuses a login role with more rights than it needs, or a database not migrated', async () => {
  await sql(`create role ${roles.bypass} login bypassrls in role slatewise_api`);
  const cases = [
    { user: 'postgres', says: /the login role "postgres" is a superuser/ },
    { user: roles.owner, says: new RegExp(`the login role "${roles.owner}" owns the tables \\(`) },
    { user: roles.bypass, says: /bypasses row-level security \(BYPASSRLS\)/ },
    { user: roles.login, database: empty, says: /run `slatewise-backend migrate --database-url URL` with the owner role's URL first/ },
  ];
  await sql(`create role ${roles.login} login in role slatewise_api`);
  for (const c of cases) {
    const run = backend('serve', '--data-dir', dataDir, '--port', '1', '--database-url', urlFor(c.user, c.database));
    assert.equal(run.status, 1, `${c.user}: ${run.stderr}`);
    assert.match(run.stderr, c.says);
    if (c.database !== empty) assert.match(run.stderr, /IN ROLE slatewise_api/);
  }
});

test('the login role of least privilege serves sign-up, sign-in, refresh, writes and sign-out', async (t) => {
  const service = await startService(['--database-url', urlFor(roles.login)]);
  t.after(service.stop);
  const client = service.client();
  const email = `least-${tag}@school.test`;
  const password = 'a-long-enough-password';
  assert.equal((await client.auth.signUp({ email, password, options: { data: { first_name: 'Lee' } } })).error, null);
  assert.equal((await client.auth.signInWithPassword({ email, password })).error, null);
  const refreshed = await client.auth.refreshSession();
  assert.equal(refreshed.error, null);
  const saved = await client.from('teacher_notes').upsert({ id: 1, note_text: 'least privilege' }).select('note_text');
  assert.equal(saved.error, null);
  // Row-level security still holds: a teacher reads no votes.
  const votes = await client.from('class_moods').select('*');
  assert.deepEqual(votes.data, []);
  assert.equal((await client.auth.signOut()).error, null);
  const [{ note }] = await inSchool('select note_text as note from public.teacher_notes where id = 1');
  assert.equal(note, 'least privilege');
});
