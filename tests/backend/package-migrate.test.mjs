// The backend package's set-up step that brings a school's database forward on an upgrade
// (packaging/systemd/migrate-on-upgrade): with the owner's URL configured it migrates, again it
// changes nothing, without the setting it does nothing, and a database a newer version migrated
// stops the installation with the way back, unchanged.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { PG_SOCKET_DIR, sql } from '../support/backend.mjs';
import { query } from '../support/pg-client.mjs';

const SCRIPT = path.join(process.env.SLATEWISE_SOURCE_DIR, 'packaging/systemd/migrate-on-upgrade');
const tag = randomBytes(4).toString('hex');
const database = `sw_upgrade_${tag}`;
const owner = `sw_owner_${tag}`;
const inSchool = (text, params = []) => query({ socketDir: PG_SOCKET_DIR, database }, text, params);
let dir;

function migrateOnUpgrade(settings) {
  // The installed program is found on PATH, as the package's set-up finds it.
  const env = { ...process.env, PATH: `${path.dirname(process.env.SLATEWISE_TEST_BACKEND)}:${process.env.PATH}` };
  return spawnSync('sh', [SCRIPT, settings], { encoding: 'utf8', env, timeout: 60000 });
}

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), 'slatewise-upgrade-'));
  await sql(`create role ${owner} login createrole`);
  await sql(`create database ${database} owner ${owner}`);
});

after(async () => {
  await sql(`drop database if exists ${database} with (force)`);
  await sql(`drop role if exists ${owner}`);
  rmSync(dir, { recursive: true, force: true });
});

test('an upgrade migrates the configured database forward, once, and refuses to go back', async () => {
  const settings = path.join(dir, 'backend-migrate.env');
  const url = `postgresql:///${database}?host=${encodeURIComponent(PG_SOCKET_DIR)}&user=${owner}`;

  // Not configured: nothing happens, and the installation goes on.
  const none = migrateOnUpgrade(settings);
  assert.equal(none.status, 0, none.stderr);
  assert.equal(none.stdout, '');
  writeFileSync(settings, '# the owner role\nSLATEWISE_MIGRATE_DATABASE_URL=\n');
  assert.equal(migrateOnUpgrade(settings).stdout, '', 'an empty setting does nothing');

  writeFileSync(settings, `# the owner role\nSLATEWISE_MIGRATE_DATABASE_URL=${url}\n`);
  const first = migrateOnUpgrade(settings);
  assert.equal(first.status, 0, first.stderr);
  assert.match(first.stdout, /migrating the database named in .*backend-migrate\.env/);
  assert.match(first.stdout, /^applied +\S*local\/15-throttles\.sql$/m);
  const recorded = await inSchool('select name, applied_at::text as at from slatewise.applied_sql order by name');
  assert.ok(recorded.some((row) => row.name.endsWith('/10-tables.sql')), JSON.stringify(recorded));

  const again = migrateOnUpgrade(settings);
  assert.equal(again.status, 0, again.stderr);
  assert.doesNotMatch(again.stdout, /^applied/m);
  assert.deepEqual(await inSchool('select name, applied_at::text as at from slatewise.applied_sql order by name'), recorded);

  // A newer version migrated it: the installation stops and says how to go on.
  await inSchool(`insert into slatewise.applied_sql (name, sha256, program_version) values ('90-later.sql', 'x', '99.0.0')`);
  const refused = migrateOnUpgrade(settings);
  assert.equal(refused.status, 1);
  assert.match(refused.stderr, /newer than this/);
  assert.match(refused.stderr, /changed nothing; the service was not restarted/);
  assert.match(refused.stderr, /dpkg --configure slatewise-backend/);
  const [{ n }] = await inSchool('select count(*)::int as n from slatewise.applied_sql');
  assert.equal(n, recorded.length + 1);
});
