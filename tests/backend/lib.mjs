// Helpers shared by the backend tests on top of tests/support/backend.mjs: a snapshot of every
// table for "nothing changed" checks, hand-made tokens, and a second service instance.
import { spawn, execFile, execFileSync } from 'node:child_process';
import { createHmac, randomBytes } from 'node:crypto';
import { copyFileSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, chmodSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createClient } from '@supabase/supabase-js';
import { DATA_DIR, KEY, sql } from '../support/backend.mjs';

export const TABLES = ['profiles', 'announcements', 'custom_audio', 'teacher_notes', 'rosters', 'class_moods'];

const ORDER = {
  profiles: 'id', announcements: 'id', custom_audio: 'id', teacher_notes: 'id', rosters: 'class_id', class_moods: 'id',
};

const rowsJson = (table) => `(select coalesce(json_agg(t order by ${ORDER[table]}), '[]'::json) from public.${table} t)`;

/** The rows of one table, in key order, as the superuser sees them (as JSON, like the API answers). */
export async function tableRows(table) {
  const [{ rows }] = await sql(`select ${rowsJson(table)} as rows`);
  return rows;
}

/** Every classroom table plus the accounts, refresh tokens and administrators, in one query:
 *  compare two to prove that nothing changed. */
export async function snapshot() {
  const parts = TABLES.map((table) => `'${table}', ${rowsJson(table)}`);
  const [{ state }] = await sql(`select json_build_object(${parts.join(', ')},
    'users', (select coalesce(json_agg(u order by u.id), '[]'::json) from
      (select id, email, encrypted_password, raw_user_meta_data from auth.users) u),
    'refresh_tokens', (select coalesce(json_agg(r order by r.token), '[]'::json) from
      (select encode(token_hash, 'hex') as token, revoked from auth.refresh_tokens) r),
    'administrators', (select coalesce(json_agg(a.user_id order by a.user_id), '[]'::json) from private.administrators a)
  ) as state`);
  return state;
}

const SEED = `
  insert into public.announcements (id, message) values (1, 'seed notice'), (2, 'hidden notice')
    on conflict (id) do update set message = excluded.message;
  insert into public.custom_audio (id, buzzer_url, message_url) values (1, 'b1.mp3', 'm1.mp3'), (2, 'b2.mp3', 'm2.mp3')
    on conflict (id) do update set buzzer_url = excluded.buzzer_url, message_url = excluded.message_url;
  insert into public.teacher_notes (id, note_text) values (1, 'seed note'), (2, 'hidden note')
    on conflict (id) do update set note_text = excluded.note_text;
  insert into public.rosters (class_id, student_names) values ('8a', E'Ada\\nBen'), ('8b', 'Cy')
    on conflict (class_id) do update set student_names = excluded.student_names;
  insert into public.class_moods (class_id, good_votes, ok_votes, bad_votes)
    values ('8a', 1, 0, 0), ('8a', 0, 1, 0), ('8c', 0, 0, 1);`;

/** Fills every table with known rows, so that a read that should be refused has something to leak. */
export async function seedAll() {
  await sql(SEED);
}

/** Empties the classroom tables and seeds them again; accounts stay, every profile back with flags off. */
export async function reseed() {
  await sql(`truncate public.announcements, public.custom_audio, public.teacher_notes, public.rosters,
      public.class_moods restart identity;
    insert into public.profiles (id, email, can_see_timer, can_see_picker, has_buzzer)
      select id, email, false, false, false from auth.users
      on conflict (id) do update set email = excluded.email, can_see_timer = false, can_see_picker = false, has_buzzer = false;
    ${SEED}`);
}

// --- tokens -------------------------------------------------------------------------------

const b64url = (value) => Buffer.from(typeof value === 'string' ? value : JSON.stringify(value)).toString('base64url');

/** A compact JWT; `sign` is null for an unsigned token, else the HMAC key and algorithm. */
export function makeJwt(payload, { key, alg = 'HS256', header = {} } = {}) {
  const head = b64url({ alg, typ: 'JWT', ...header });
  const body = b64url(payload);
  if (!key) return `${head}.${body}.`;
  const hash = { HS256: 'sha256', HS384: 'sha384', HS512: 'sha512' }[alg] || 'sha256';
  const signature = createHmac(hash, key).update(`${head}.${body}`).digest('base64url');
  return `${head}.${body}.${signature}`;
}

export function decodeJwt(token) {
  const [head, body] = token.split('.');
  return { header: JSON.parse(Buffer.from(head, 'base64url')), payload: JSON.parse(Buffer.from(body, 'base64url')) };
}

/** The signing secret the service generated in its data folder (the one file there named like a JWT secret). */
export function jwtSecret(dataDir = DATA_DIR) {
  const candidates = readdirSync(dataDir).filter((name) => /jwt|secret/i.test(name))
    .map((name) => path.join(dataDir, name)).filter((file) => statSync(file).isFile());
  if (candidates.length !== 1) throw new Error(`expected one secret file in ${dataDir}, found: ${candidates.join(', ') || 'none'}`);
  return { file: candidates[0], key: readFileSync(candidates[0], 'utf8').trim() };
}

/** Claims as the service issues them, for `user`, valid for an hour unless `exp` says otherwise. */
export function claimsFor(user, overrides = {}) {
  const now = Math.floor(Date.now() / 1000);
  return {
    sub: user.id, email: user.email, role: 'authenticated', aud: 'authenticated',
    iat: now, exp: now + 3600, session_id: user.session_id || randomBytes(16).toString('hex'), ...overrides,
  };
}

// --- a second service instance --------------------------------------------------------------

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/**
 * Starts `slatewise-backend serve` on a free port with its own temporary data folder, with
 * `extraArgs` and the extra environment variables `env`; `secretOf`: another instance whose
 * token-signing secret it shares, as instances serving one school do.
 * Resolves {url, port, dataDir, client(), stop()}; stop() ends it with SIGTERM and removes the folder.
 */
export async function startService(extraArgs = [], env = {}, { secretOf = null } = {}) {
  const binary = process.env.SLATEWISE_TEST_BACKEND;
  if (!binary) throw new Error('SLATEWISE_TEST_BACKEND is not set (build the slatewise-backend target)');
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'slatewise-backend-test-'));
  chmodSync(dataDir, 0o755); // the database server runs as another user when we are root
  if (secretOf) copyFileSync(path.join(secretOf.dataDir, 'jwt-secret'), path.join(dataDir, 'jwt-secret'));
  const port = await freePort();
  const url = `http://127.0.0.1:${port}`;
  const child = spawn(binary, ['serve', '--data-dir', dataDir, '--port', String(port), ...extraArgs],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let log = '';
  child.stdout.on('data', (chunk) => { log += chunk; });
  child.stderr.on('data', (chunk) => { log += chunk; });
  const exited = new Promise((resolve) => child.on('exit', resolve));

  const stop = async () => {
    if (child.exitCode === null) child.kill('SIGTERM');
    await exited;
    rmSync(dataDir, { recursive: true, force: true });
  };

  const deadline = Date.now() + 120_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`the service exited during start-up:\n${log}`);
    try {
      const response = await fetch(`${url}/health`);
      if (response.ok) break;
    } catch { /* not listening yet */ }
    if (Date.now() > deadline) { await stop(); throw new Error(`no answer from ${url}/health:\n${log}`); }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return {
    url, port, dataDir, pid: child.pid, log: () => log, stop,
    client: () => createClient(url, KEY, { auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false } }),
    createAdmin(email, password) {
      execFileSync(binary, ['create-admin', '--data-dir', dataDir, '--email', email],
        { input: `${password}\n`, stdio: ['pipe', 'ignore', 'pipe'] });
    },
  };
}

// --- the fixture's database server, controlled without blocking the event loop --------------

function pgTool(tool) {
  let bindir = '/usr/lib/postgresql/15/bin';
  try { bindir = execFileSync('pg_config', ['--bindir'], { encoding: 'utf8' }).trim(); } catch { /* Debian's default */ }
  return path.join(bindir, tool);
}

/** Runs pg_ctl on `clusterDir` as the cluster's owner (via runuser when we are root). */
export function pgCtlAsync(clusterDir, args) {
  const command = [pgTool('pg_ctl'), '-D', clusterDir, ...args];
  const owner = statSync(clusterDir).uid;
  const asOther = process.getuid() === 0 && owner !== 0;
  const ownerName = asOther ? execFileSync('id', ['-nu', String(owner)], { encoding: 'utf8' }).trim() : null;
  const [file, ...argv] = asOther ? ['runuser', '-u', ownerName, '--', ...command] : command;
  return new Promise((resolve, reject) => {
    execFile(file, argv, { encoding: 'utf8' }, (error, stdout, stderr) => {
      if (error) reject(new Error(`pg_ctl ${args.join(' ')} failed: ${stderr || error.message}`));
      else resolve(stdout);
    });
  });
}

export function clusterDir(dataDir = DATA_DIR) {
  return path.join(dataDir, 'postgres');
}

// The options the service started its server with, to start it again the same way.
function serverOptions(dir) {
  const line = readFileSync(path.join(dir, 'postmaster.opts'), 'utf8').trim();
  const args = [...line.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]);
  const kept = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === '-D') { i++; continue; }
    kept.push(`'${args[i].replaceAll("'", "'\\''")}'`);
  }
  return kept.join(' ');
}

const savedOptions = new Map();

export async function stopDatabaseAsync(dir = clusterDir()) {
  savedOptions.set(dir, serverOptions(dir));
  await pgCtlAsync(dir, ['-m', 'fast', '-w', 'stop']);
}

export async function startDatabaseAsync(dir = clusterDir()) {
  const options = savedOptions.get(dir) ?? `-k '${dir}' -c listen_addresses=''`;
  await pgCtlAsync(dir, ['-o', options, '-l', path.join(dir, 'server.log'), '-w', 'start']);
}

export async function databaseRunning(dir = clusterDir()) {
  try { await pgCtlAsync(dir, ['status']); return true; } catch { return false; }
}

// --- raw sockets ----------------------------------------------------------------------------

/**
 * Sends `bytes` on a new connection to `port` and collects what comes back until the service
 * closes the connection or `waitMs` pass. Resolves {text, closed, statuses} (statuses: the status
 * codes of every answer, in order).
 */
export function rawExchange(port, bytes, { waitMs = 5000 } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    const chunks = [];
    let closed = false;
    const finish = () => {
      clearTimeout(timer);
      socket.destroy();
      const text = Buffer.concat(chunks).toString('latin1');
      const statuses = [...text.matchAll(/^HTTP\/1\.1 (\d{3}) /gm)].map((m) => Number(m[1]));
      resolve({ text, closed, statuses });
    };
    const timer = setTimeout(finish, waitMs);
    socket.on('connect', () => socket.write(bytes));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('end', () => { closed = true; finish(); });
    socket.on('close', () => { closed = true; finish(); });
    socket.on('error', (error) => { if (error.code === 'ECONNRESET') { closed = true; finish(); } else reject(error); });
  });
}
