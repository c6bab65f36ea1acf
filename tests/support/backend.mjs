// Shared helpers for tests that talk to the local backend started by the `backend` ctest fixture
// (tests/support/backend-fixture.sh). Everything reads the test environment that ctest provides.
//
//   BACKEND_URL, KEY, ADMIN_EMAIL, ADMIN_PASSWORD   where the backend is and how to reach it
//   DATA_DIR, PG_SOCKET_DIR                         the fixture's data folder and its database socket
//   newClient(options?)        a supabase-js client in Node: no stored session, no refresh timer
//   createTeacher(prefix?)     signs up a fresh account: {email, password, id, client} (client signed in)
//   signInAdmin()              a client signed in as the administrator
//   sql(text, params?)         runs SQL as the database superuser; resolves to the rows (typed)
//   resetData()                empties the classroom tables and deletes every non-administrator account
//   request(path, init?)       a raw HTTP request: adds the apikey unless init.apikey === null;
//                              init.token becomes the bearer; resolves {status, headers, text, json}
//   stopDatabase(), startDatabase(), restartDatabase()
//                              control the fixture's own PostgreSQL server behind the running service
import { createClient } from '@supabase/supabase-js';
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { query } from './pg-client.mjs';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this test through ctest with the backend fixture`);
  return value;
}

export const BACKEND_URL = process.env.SLATEWISE_TEST_BACKEND_URL || 'http://127.0.0.1:54329';
export const KEY = process.env.SLATEWISE_TEST_KEY || 'sb_publishable_slatewiselocaldevelopmentkey001';
export const ADMIN_EMAIL = process.env.SLATEWISE_TEST_ADMIN_EMAIL || 'admin@slatewise.test';
export const ADMIN_PASSWORD = process.env.SLATEWISE_TEST_ADMIN_PASSWORD;
export const DATA_DIR = process.env.SLATEWISE_TEST_DATA;
export const PG_SOCKET_DIR = DATA_DIR && path.join(DATA_DIR, 'postgres');

export function newClient(options = {}) {
  return createClient(BACKEND_URL, KEY, {
    ...options,
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false, ...(options.auth || {}) },
  });
}

export async function createTeacher(prefix = 'teacher') {
  const email = `${prefix}-${randomBytes(6).toString('hex')}@school.test`.toLowerCase();
  const password = `pw-${randomBytes(9).toString('base64url')}`;
  const client = newClient();
  const { data, error } = await client.auth.signUp({
    email, password, options: { data: { first_name: 'Test', last_name: prefix } },
  });
  if (error) throw new Error(`sign-up of ${email} failed: ${error.message}`);
  if (!data.session) throw new Error(`sign-up of ${email} returned no session`);
  return { email, password, id: data.user.id, client };
}

export async function signInAdmin() {
  const client = newClient();
  const { error } = await client.auth.signInWithPassword({ email: ADMIN_EMAIL, password: required('SLATEWISE_TEST_ADMIN_PASSWORD') });
  if (error) throw new Error(`administrator sign-in failed: ${error.message}`);
  return client;
}

export function sql(text, params = []) {
  required('SLATEWISE_TEST_DATA');
  return query({ socketDir: PG_SOCKET_DIR }, text, params);
}

export async function resetData() {
  await sql(`truncate public.announcements, public.custom_audio, public.teacher_notes,
    public.rosters, public.class_moods, public.card_state, public.school_calendar restart identity`);
  await sql('delete from auth.users where id not in (select user_id from private.administrators)');
  await sql(`update public.profiles set can_see_timer = false, can_see_picker = false, has_buzzer = false,
    can_make_groups = false, can_set_expectations = false, can_use_noise_meter = false, can_see_timetable = false`);
}

export async function request(urlPath, init = {}) {
  const { token, apikey = KEY, headers = {}, ...rest } = init;
  const all = { ...headers };
  if (apikey !== null) all.apikey = apikey;
  if (token) all.Authorization = `Bearer ${token}`;
  const response = await fetch(BACKEND_URL + urlPath, { ...rest, headers: all });
  const text = await response.text();
  let json;
  try { json = text ? JSON.parse(text) : undefined; } catch { json = undefined; }
  return { status: response.status, headers: response.headers, text, json };
}

function pgBin(tool) {
  let bindir = '/usr/lib/postgresql/15/bin';
  try { bindir = execFileSync('pg_config', ['--bindir'], { encoding: 'utf8' }).trim(); } catch { /* keep Debian's */ }
  const file = path.join(bindir, tool);
  if (!existsSync(file)) throw new Error(`${file} not found`);
  return file;
}

// The server runs as `postgres` when the tests run as root, as the current user otherwise.
function pgCtl(args) {
  required('SLATEWISE_TEST_DATA');
  const command = [pgBin('pg_ctl'), '-D', PG_SOCKET_DIR, ...args];
  const asRoot = process.getuid && process.getuid() === 0;
  execFileSync(asRoot ? 'runuser' : command[0], asRoot ? ['-u', 'postgres', '--', ...command] : command.slice(1),
    { stdio: ['ignore', 'ignore', 'inherit'] });
}

export function stopDatabase() {
  pgCtl(['-m', 'fast', '-w', 'stop']);
}

export function startDatabase() {
  pgCtl(['-o', `-k ${PG_SOCKET_DIR} -c listen_addresses=''`, '-l', path.join(PG_SOCKET_DIR, 'server.log'), '-w', 'start']);
}

export function restartDatabase() {
  pgCtl(['-m', 'fast', '-w', 'restart']);
}
