// A primary and a streaming standby, replication synchronous for committed writes, the service
// on a connection string naming both. The primary is stopped hard and the standby promoted: the
// service finds the new primary by itself, no acknowledged write is lost, no read answers with
// less than was acknowledged, and a teacher's note and card changed during the take-over say
// "Not saved yet, retrying..." and are then stored.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { chmodSync, chownSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { CardStore } from '../../dist/js/card-store.js';
import { NOTE_KEY, NOTE_SPEC } from '../../dist/js/handover-note.js';
import { applyAbsenceOp, absenceOp } from '../../dist/js/absences.js';
import { saveStatusText } from '../../dist/js/cards/card-events.js';
import { NOT_SAVED_TEXT } from '../../dist/js/status-texts.js';
import { memoryStorage } from '../support/memory-storage.mjs';
import { query } from '../support/pg-client.mjs';
import { freePort, startService } from './lib.mjs';

const run = promisify(execFile);
const binary = process.env.SLATEWISE_TEST_BACKEND;
const KEYS = { absent: applyAbsenceOp, [NOTE_KEY]: { ...NOTE_SPEC, saveAfterMs: 0 } };
const PASSWORD = 'a-long-enough-password';

let dir;
let service;
const servers = {};

function pgBin(tool) {
  let bindir = '/usr/lib/postgresql/15/bin';
  try { bindir = execFileSync('pg_config', ['--bindir'], { encoding: 'utf8' }).trim(); } catch { /* Debian's default */ }
  return path.join(bindir, tool);
}

// PostgreSQL's tools refuse to run as root: as root they run as the postgres user.
function asServer(tool, args) {
  const command = [pgBin(tool), ...args];
  const [file, ...argv] = process.getuid() === 0 ? ['runuser', '-u', 'postgres', '--', ...command] : command;
  return run(file, argv, { encoding: 'utf8', timeout: 120000 });
}

function ownDir(name) {
  const where = path.join(dir, name);
  mkdirSync(where, { mode: 0o700 });
  if (process.getuid() === 0) {
    const uid = Number(execFileSync('id', ['-u', 'postgres'], { encoding: 'utf8' }));
    const gid = Number(execFileSync('id', ['-g', 'postgres'], { encoding: 'utf8' }));
    chownSync(where, uid, gid);
  }
  return where;
}

async function startServer(server, extra = []) {
  const options = [`-p ${server.port}`, `-k ${server.dir}`, '-c listen_addresses=127.0.0.1', '-c fsync=on', ...extra];
  await asServer('pg_ctl', ['-D', server.dir, '-o', options.join(' '), '-l', path.join(server.dir, 'server.log'), '-w', 'start']);
}

const on = (server, text, params, database = 'slatewise') =>
  query({ socketDir: server.dir, port: server.port, database }, text, params);

async function until(condition, what, ms = 30000) {
  const deadline = Date.now() + ms;
  while (!(await condition())) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), 'slatewise-standby-'));
  chmodSync(dir, 0o755);
  servers.primary = { dir: ownDir('primary'), port: await freePort() };
  servers.standby = { dir: ownDir('standby'), port: await freePort() };
  const { primary, standby } = servers;

  await asServer('initdb', ['-D', primary.dir, '-A', 'trust', '-U', 'postgres', '-E', 'UTF8', '--locale=C']);
  await startServer(primary);
  await on(primary, 'create role sw_owner login createrole', [], 'postgres');
  await on(primary, 'create database slatewise owner sw_owner', [], 'postgres');
  await run(binary, ['migrate', '--database-url', `postgresql://sw_owner@127.0.0.1:${primary.port}/slatewise`]);
  await on(primary, 'create role sw_login login in role slatewise_api', [], 'postgres');

  await asServer('pg_basebackup', ['-h', '127.0.0.1', '-p', String(primary.port), '-U', 'postgres', '-D', standby.dir,
    '-R', '-X', 'stream', '-c', 'fast']);
  await startServer(standby);
  // From now on a commit is acknowledged only once the standby has it on disk. Set on the primary
  // alone: once promoted, the standby must not wait for a standby of its own.
  await on(primary, "alter system set synchronous_standby_names = '*'", [], 'postgres');
  await on(primary, 'alter system set synchronous_commit = on', [], 'postgres');
  await on(primary, 'select pg_reload_conf()', [], 'postgres');
  await until(async () => (await on(primary, "select 1 from pg_stat_replication where sync_state = 'sync'", [], 'postgres')).length === 1,
    'the standby to stream synchronously');

  const url = `postgresql://sw_login@127.0.0.1:${primary.port},127.0.0.1:${standby.port}/slatewise?target_session_attrs=read-write`;
  service = await startService(['--database-url', url]);
});

after(async () => {
  await service?.stop();
  for (const server of Object.values(servers)) {
    await asServer('pg_ctl', ['-D', server.dir, '-m', 'immediate', 'stop']).catch(() => {});
  }
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the standby takes over: the service reconnects, nothing acknowledged is lost, the teacher\'s changes are stored', async (t) => {
  const { primary, standby } = servers;
  const client = service.client();
  const email = `failover-${Date.now()}@school.test`;
  assert.equal((await client.auth.signUp({ email, password: PASSWORD, options: { data: { first_name: 'Fay' } } })).error, null);
  const { data: signedIn, error } = await client.auth.signInWithPassword({ email, password: PASSWORD });
  assert.equal(error, null);
  const userId = signedIn.user.id;

  const store = new CardStore({ client, userId, keys: KEYS, storage: memoryStorage() });
  const cards = await client.from('card_state').select('key, value, revision');
  assert.equal(cards.error, null);
  store.load(cards.data);
  const note = await client.from('teacher_notes').select('note_text, revision').eq('id', 1).maybeSingle();
  assert.equal(note.error, null);
  store.loadKey(NOTE_KEY, note.data ? { value: note.data.note_text, revision: note.data.revision } : null);

  // A writer and a reader keep going through the take-over, one after another on one row: every
  // count the service acknowledged is kept, and a read that answers shows at least the count
  // acknowledged before it was sent.
  assert.equal((await client.from('card_state').insert({ key: 'tally', value: 0 })).error, null);
  let acknowledged = 0;
  let acknowledgedBeforeStop = null;
  const failedStatuses = new Set();
  let stopAt = null;
  let firstWriteAfterStop = null;
  let going = true;
  const writer = (async () => {
    for (let n = 1; going; n++) {
      const { data, error: failed, status } = await client.from('card_state').update({ value: n }).eq('key', 'tally').select('value');
      if (failed || data.length !== 1) {
        failedStatuses.add(failed ? status : `${status} with ${data.length} rows`);
        n--;
        await new Promise((resolve) => setTimeout(resolve, 20));
        continue;
      }
      acknowledged = n;
      if (acknowledgedBeforeStop !== null && firstWriteAfterStop === null) firstWriteAfterStop = Date.now();
    }
  })();
  const wrongReads = [];
  let readsAnswered = 0;
  const reader = (async () => {
    while (going) {
      const known = acknowledged;
      const { data, error: failed } = await client.from('card_state').select('value').eq('key', 'tally');
      if (!failed) {
        readsAnswered++;
        if (data.length !== 1 || data[0].value < known) wrongReads.push(`${JSON.stringify(data)} after ${known} acknowledged`);
      }
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
  })();

  await until(() => acknowledged >= 20, 'writes before the take-over');
  // The primary goes as a crash takes it: no clean hand-over of anything.
  stopAt = Date.now();
  await asServer('pg_ctl', ['-D', primary.dir, '-m', 'immediate', '-w', 'stop']);
  acknowledgedBeforeStop = acknowledged;

  // The teacher goes on working meanwhile.
  store.change(NOTE_KEY, { type: 'text', over: store.value(NOTE_KEY) ?? '', text: 'Fire drill at 10:40' });
  store.change('absent:8a', absenceOp('Ann', '2026-12-18', true));
  await until(() => saveStatusText(store, [NOTE_KEY]) === NOT_SAVED_TEXT
    && saveStatusText(store, ['absent:8a']) === NOT_SAVED_TEXT, 'the cards to say their changes wait');

  await asServer('pg_ctl', ['-D', standby.dir, '-w', 'promote']);
  await until(() => firstWriteAfterStop !== null, 'a write on the new primary');
  const recoveryMs = firstWriteAfterStop - stopAt;
  await until(() => !store.anyUnsaved() && saveStatusText(store, [NOTE_KEY, 'absent:8a']) === '',
    'the waiting changes to be stored', 60000);
  going = false;
  await Promise.all([writer, reader]);
  store.stop();

  t.diagnostic(`recovery, primary stopped to first write acknowledged: ${recoveryMs} ms; `
    + `${acknowledgedBeforeStop} writes acknowledged before the stop, ${acknowledged} in all; `
    + `failed answers: ${[...failedStatuses].join(', ')}; ${readsAnswered} reads answered`);
  console.log(`standby take-over: recovery ${recoveryMs} ms`);

  // The verdicts are in the database that is now the primary.
  const [{ value: tally }] = await on(standby, `select value from public.card_state where owner_id = $1 and key = 'tally'`, [userId]);
  assert.equal(tally, acknowledged, 'an acknowledged write is missing after the take-over');
  assert.deepEqual(wrongReads, [], 'a read answered with less than was acknowledged');
  assert.ok(acknowledged > acknowledgedBeforeStop, 'no write succeeded after the take-over');
  for (const status of failedStatuses) assert.ok(status === 503 || status === 0 || status === 504, `a failed write answered ${status}`);
  const [{ note_text: noteText }] = await on(standby, 'select note_text from public.teacher_notes where id = 1');
  assert.match(noteText, /Fire drill at 10:40$/);
  assert.equal(noteText.split('Fire drill at 10:40').length, 2, 'the note was stored once');
  const [{ value: absent }] = await on(standby, `select value from public.card_state where owner_id = $1 and key = 'absent:8a'`, [userId]);
  assert.deepEqual(absent.names, ['Ann']);
  assert.equal(store.failures.size, 0);
});
