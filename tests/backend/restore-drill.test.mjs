// The restore drill on a school's own PostgreSQL: teachers write, the owner backs up, the database
// is dropped and made again, the backup restored; every table holds what it held, and the teacher
// signs in again with the same password.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { PG_SOCKET_DIR, sql } from '../support/backend.mjs';
import { query } from '../support/pg-client.mjs';
import { startService } from './lib.mjs';

const binary = process.env.SLATEWISE_TEST_BACKEND;
const tag = randomBytes(4).toString('hex');
const school = `sw_drill_${tag}`;
const owner = `sw_drill_owner_${tag}`;
const login = `sw_drill_login_${tag}`;
let dir;

const urlFor = (user) => `postgresql:///${school}?host=${encodeURIComponent(PG_SOCKET_DIR)}&user=${user}`;
const inSchool = (text, params = []) => query({ socketDir: PG_SOCKET_DIR, database: school }, text, params);

function backend(...args) {
  const run = spawnSync(binary, args, { encoding: 'utf8', timeout: 120000 });
  return run;
}

// Every row of every table the service keeps, in a fixed order: accounts, sessions and tokens,
// the classroom tables, the administrators, the sign-up domains and what was migrated.
async function everything() {
  const tables = await inSchool(`select table_schema || '.' || table_name as name from information_schema.tables
    where table_schema in ('public', 'auth', 'private', 'slatewise') and table_type = 'BASE TABLE' order by 1`);
  const state = {};
  for (const { name } of tables) {
    const [{ rows }] = await inSchool(`select coalesce(json_agg(t order by t::text), '[]'::json) as rows from ${name} t`);
    state[name] = rows;
  }
  return state;
}

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), 'slatewise-drill-'));
  await sql(`create role ${owner} login createrole`);
  await sql(`create database ${school} owner ${owner}`);
  const migrated = backend('migrate', '--database-url', urlFor(owner));
  assert.equal(migrated.status, 0, migrated.stderr);
  await sql(`create role ${login} login in role slatewise_api`);
});

after(async () => {
  await sql(`drop database if exists ${school} with (force)`);
  for (const role of [login, owner]) await sql(`drop role if exists ${role}`);
  rmSync(dir, { recursive: true, force: true });
});

test('write, back up, drop, restore: every table compares equal and the teacher signs in again', async () => {
  const email = `drill-${tag}@school.test`;
  const password = 'a-long-enough-password';
  let service = await startService(['--database-url', urlFor(login)]);
  try {
    const client = service.client();
    assert.equal((await client.auth.signUp({ email, password, options: { data: { first_name: 'Dee' } } })).error, null);
    assert.equal((await client.auth.signInWithPassword({ email, password })).error, null);
    assert.equal((await client.from('teacher_notes').upsert({ id: 1, note_text: 'before the drill' })).error, null);
    assert.equal((await client.from('card_state').insert({ key: 'picker', value: { left: ['Ada', 'Ben'] } })).error, null);
    assert.equal((await client.from('class_moods').insert({ class_id: '8a', good_votes: 1, ok_votes: 0, bad_votes: 0 })).error, null);
  } finally {
    await service.stop();
  }
  await inSchool("insert into private.signup_domains (domain) values ('school.test')");
  const written = await everything();
  assert.ok(written['auth.users'].length === 1 && written['public.card_state'].length === 1, JSON.stringify(written));

  const file = path.join(dir, 'slatewise.dump');
  const backup = backend('backup', '--database-url', urlFor(owner), '--file', file);
  assert.equal(backup.status, 0, backup.stderr);
  assert.ok(existsSync(file) && !existsSync(`${file}.partial`));

  // Restoring over live tables is refused, changing nothing.
  const overLive = backend('restore', '--database-url', urlFor(owner), '--file', file);
  assert.equal(overLive.status, 1);
  assert.match(overLive.stderr, /already holds tables: restore into a new, empty database/);

  await sql(`drop database ${school} with (force)`);
  await sql(`create database ${school} owner ${owner}`);
  const restored = backend('restore', '--database-url', urlFor(owner), '--file', file);
  assert.equal(restored.status, 0, restored.stderr);
  assert.deepEqual(await everything(), written);

  service = await startService(['--database-url', urlFor(login)]);
  try {
    const client = service.client();
    assert.equal((await client.auth.signInWithPassword({ email, password })).error, null);
    const { data } = await client.from('teacher_notes').select('note_text').eq('id', 1);
    assert.deepEqual(data, [{ note_text: 'before the drill' }]);
  } finally {
    await service.stop();
  }
});

test('a backup that cannot be written leaves no file behind and says so', async () => {
  const file = path.join(dir, 'missing-folder', 'slatewise.dump');
  const run = backend('backup', '--database-url', urlFor(owner), '--file', file);
  assert.equal(run.status, 1);
  assert.match(run.stderr, /pg_dump failed/);
  assert.ok(!existsSync(file) && !existsSync(`${file}.partial`));
});
