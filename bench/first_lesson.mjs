#!/usr/bin/env node
// "A school's first lesson of the day": N teachers' dashboards start within one window (a minute)
// against two service instances over one PostgreSQL, each start-up the dashboard's seven backend
// calls sent together with a stored session (the account check, the profile, the roster, the
// cards' state and the three configuration reads). Prints the start-up's median and p99 for each
// N beside one teacher starting alone, the load average, and the teachers per core whose p99
// stays under one second. Prints figures; asserts nothing.
//
// usage: node bench/first_lesson.mjs [--backend PATH] [--teachers 100,200,400] [--window-seconds 60]
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, copyFileSync, mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { query } from '../tests/support/pg-client.mjs';

const KEY = 'sb_publishable_slatewiselocaldevelopmentkey001';
const { values: options } = parseArgs({
  options: {
    backend: { type: 'string', default: process.env.SLATEWISE_BACKEND },
    teachers: { type: 'string', default: '100,200,400,800' },
    'window-seconds': { type: 'string', default: '60' },
  },
});
const levels = options.teachers.split(',').map(Number);
const windowMs = Number(options['window-seconds']) * 1000;
const PASSWORD = 'a-long-enough-password';

const freePort = () => new Promise((resolve, reject) => {
  const server = net.createServer();
  server.on('error', reject);
  server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
});

async function startInstance(args, dataDir) {
  const port = await freePort();
  const child = spawn(options.backend, ['serve', '--data-dir', dataDir, '--port', String(port), '--signups-per-hour', '1000000', ...args],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (chunk) => { log += chunk; });
  const url = `http://127.0.0.1:${port}`;
  for (const deadline = Date.now() + 120000; ;) {
    if (child.exitCode !== null) throw new Error(`the service exited:\n${log}`);
    try { if ((await fetch(`${url}/health`)).ok) break; } catch { /* not yet */ }
    if (Date.now() > deadline) throw new Error(`no answer from ${url}:\n${log}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return { url, dataDir, stop: () => new Promise((resolve) => { child.on('exit', resolve); child.kill('SIGTERM'); }) };
}

async function call(url, init) {
  const answer = await fetch(url, init);
  await answer.arrayBuffer();
  if (!answer.ok) throw new Error(`${answer.status} from ${url}`);
}

// One dashboard start-up: the seven calls together, timed to the last answer.
async function startUp(base, teacher) {
  const auth = { apikey: KEY, Authorization: `Bearer ${teacher.token}` };
  const single = { ...auth, Accept: 'application/vnd.pgrst.object+json' };
  const started = performance.now();
  await Promise.all([
    call(`${base}/auth/v1/user`, { headers: auth }),
    call(`${base}/rest/v1/profiles?select=*&id=eq.${teacher.id}`, { headers: single }),
    call(`${base}/rest/v1/rosters?select=student_names&class_id=eq.8a`, { headers: single }),
    call(`${base}/rest/v1/card_state?select=key,value,revision`, { headers: auth }),
    call(`${base}/rest/v1/announcements?select=message&id=eq.1`, { headers: single }),
    call(`${base}/rest/v1/custom_audio?select=*&id=eq.1`, { headers: single }),
    call(`${base}/rest/v1/teacher_notes?select=note_text,revision&id=eq.1`, { headers: single }),
  ]);
  return performance.now() - started;
}

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
};
const loadAverage = () => os.loadavg().map((v) => v.toFixed(1)).join(' / ');

async function main() {
  if (!options.backend) throw new Error('--backend PATH (or SLATEWISE_BACKEND) is needed');
  const dirs = [mkdtempSync(path.join(os.tmpdir(), 'slatewise-lesson-')), mkdtempSync(path.join(os.tmpdir(), 'slatewise-lesson-'))];
  for (const dir of dirs) chmodSync(dir, 0o755);
  const instances = [];
  try {
    // The first instance runs the database; the second reaches it as a login role of least privilege.
    instances.push(await startInstance([], dirs[0]));
    const socketDir = path.join(dirs[0], 'postgres');
    await query({ socketDir }, 'create role bench_login login in role slatewise_api');
    copyFileSync(path.join(dirs[0], 'jwt-secret'), path.join(dirs[1], 'jwt-secret'));
    instances.push(await startInstance(['--database-url', `postgresql:///postgres?host=${encodeURIComponent(socketDir)}&user=bench_login`], dirs[1]));
    await query({ socketDir }, `insert into public.rosters (class_id, student_names) values ('8a', E'Ann\\nBo\\nCy') on conflict do nothing;
      insert into public.announcements (id, message) values (1, 'Assembly at nine') on conflict do nothing;
      insert into public.custom_audio (id, buzzer_url, message_url) values (1, 'buzzer_hit.mp3', 'message.mp3') on conflict do nothing;
      insert into public.teacher_notes (id, note_text) values (1, 'Projector bulb is weak') on conflict do nothing`);

    // Teachers with stored sessions, as each classroom computer has from yesterday.
    const most = Math.max(...levels);
    const teachers = [];
    for (let i = 0; i < most; i++) {
      const answer = await fetch(`${instances[i % 2].url}/auth/v1/signup`, {
        method: 'POST', headers: { apikey: KEY, 'content-type': 'application/json' },
        body: JSON.stringify({ email: `lesson-${i}@school.test`, password: PASSWORD }),
      }).then((r) => r.json());
      teachers.push({ id: answer.user.id, token: answer.access_token });
    }
    await query({ socketDir }, `update public.profiles set can_see_timer = true, can_see_picker = true, has_buzzer = true;
      insert into public.card_state (owner_id, key, value) select id, 'picker:8a', '{"round":1,"picked":["Bo"]}' from auth.users`);

    const cores = os.cpus().length;
    console.log(`first lesson of the day: two instances, one PostgreSQL, ${cores} cores, window ${windowMs / 1000} s`);
    console.log(`load average before: ${loadAverage()}`);
    const alone = [];
    for (let i = 0; i < 40; i++) alone.push(await startUp(instances[i % 2].url, teachers[i % teachers.length]));
    const aloneP50 = percentile(alone, 50);
    const aloneP99 = percentile(alone, 99);
    console.log(`one teacher alone (40 start-ups): median ${aloneP50.toFixed(1)} ms, p99 ${aloneP99.toFixed(1)} ms`);

    let best = 0;
    for (const n of levels) {
      const times = [];
      let failed = 0;
      const begun = performance.now();
      await Promise.all(teachers.slice(0, n).map((teacher, i) => new Promise((resolve) => {
        // Spread evenly over the window, in a shuffled order of the two instances.
        setTimeout(() => {
          startUp(instances[(i * 7) % 2].url, teacher).then((ms) => times.push(ms), () => { failed++; }).finally(resolve);
        }, (i / n) * windowMs);
      })));
      const took = (performance.now() - begun) / 1000;
      const p50 = percentile(times, 50);
      const p99 = percentile(times, 99);
      if (p99 < 1000 && failed === 0) best = Math.max(best, n);
      console.log(`${String(n).padStart(5)} teachers in ${took.toFixed(0)} s: median ${p50.toFixed(1)} ms (${(p50 / aloneP50).toFixed(2)}x alone), `
        + `p99 ${p99.toFixed(1)} ms (${(p99 / aloneP99).toFixed(2)}x alone), failed ${failed}, load average ${loadAverage()}`);
    }
    const perMinute = best * (60000 / windowMs);
    console.log(`p99 under 1 s up to ${best} teachers in the window (${perMinute.toFixed(0)} a minute): `
      + `${(perMinute / cores).toFixed(0)} teachers per core (the most tried: ${most})`);
  } finally {
    for (const instance of instances.reverse()) await instance.stop();
    for (const dir of dirs) rmSync(dir, { recursive: true, force: true });
  }
}

await main();
