#!/usr/bin/env node
// One teacher's slow requests against another's simple read. Teacher A stores 30 card-state rows
// of 32,000 letters and keeps N slow `like` filters over them in flight; teacher B reads one row
// at a time meanwhile. Prints B's read latency (p50, p99) beside the idle figure and the target
// for each N, and /health's latency beside it; then the same while 16 clients sign in to A's
// account with the right password, one after another each (bcrypt's cost on every one). Asserts
// nothing. Beside each row, the CPU the service and its database used meanwhile (% of one core).
// Given several executables, runs each in turn, round after round, and prints their medians side
// by side with the load average.
//
// usage: node bench/backend_fairness.mjs [--backend PATH]... [--seconds S] [--rounds N] [--loads LIST]
//   --backend  a slatewise-backend executable (default: $SLATEWISE_BACKEND); repeat to compare
//   --seconds  how long B reads under each load (default 8)
//   --rounds   rounds of every executable (default 1)
//   --loads    which of A's loads: 0, 8, 24, 24h (hung up at once), 16s (signing in); default all
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import { parseArgs } from 'node:util';
import { cpuSeconds, startBackend } from './service.mjs';

const KEY = process.env.SLATEWISE_KEY || 'sb_publishable_slatewiselocaldevelopmentkey001';
const TARGET_P99_MS = 100;

const { values: options } = parseArgs({
  options: {
    backend: { type: 'string', multiple: true, default: process.env.SLATEWISE_BACKEND ? [process.env.SLATEWISE_BACKEND] : [] },
    seconds: { type: 'string', default: '8' },
    rounds: { type: 'string', default: '1' },
    loads: { type: 'string', default: '0,8,24,24h,16s' },
  },
});
if (!options.backend.length) {
  console.error('usage: node bench/backend_fairness.mjs --backend PATH/slatewise-backend [--seconds S] [--rounds N] [--loads LIST]');
  process.exit(2);
}
const seconds = Number(options.seconds);
const LOADS = { 0: [0, false], 8: [8, false], 24: [24, false], '24h': [24, true], '16s': [16, 'sign-ins'] };
const loadNames = options.loads.split(',');
for (const name of loadNames) if (!LOADS[name]) { console.error(`unknown load ${name}`); process.exit(2); }

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The service being measured.
let port;
let base;

async function signUp(name) {
  const answer = await fetch(`${base}/auth/v1/signup`, {
    method: 'POST', headers: { apikey: KEY, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: `${name}@school.test`, password: `${name}-password`, data: { first_name: name, last_name: '' } }),
  });
  const session = await answer.json();
  if (!session.access_token) throw new Error(`sign-up of ${name} failed: ${JSON.stringify(session)}`);
  return session;
}

// A's slow filter: at every position of every row the long run of a's is compared again.
const slowPath = `/rest/v1/card_state?select=key&value=like.${encodeURIComponent(`%${'a'.repeat(4000)}b%`)}`;

/** Keeps `count` of A's slow requests in flight until stop(); each on its own connection. With
 *  `hangUp`, each is sent and its connection closed at once, again every 200 ms. */
function slowLoad(token, count, hangUp) {
  let running = true;
  const open = new Set();
  const head = [`GET ${slowPath} HTTP/1.1`, `Host: 127.0.0.1:${port}`, `apikey: ${KEY}`, `Authorization: Bearer ${token}`,
    'Connection: close', '', ''].join('\r\n');
  const one = async () => {
    while (running) {
      await new Promise((resolve) => {
        const socket = net.connect({ host: '127.0.0.1', port }, () => {
          open.add(socket);
          socket.write(head);
          if (hangUp) { socket.destroy(); setTimeout(resolve, 200); }
        });
        socket.on('data', () => {});
        socket.on('close', () => { open.delete(socket); resolve(); });
        socket.on('error', resolve);
      });
    }
  };
  const all = Array.from({ length: count }, one);
  // Stopping hangs up on what is still waiting: the service drops it.
  return async () => { running = false; for (const socket of open) socket.destroy(); await Promise.all(all); };
}

/** Keeps `count` clients signing in to `email` with the right password until stop(). */
function signInLoad(email, password, count) {
  let running = true;
  let signIns = 0;
  const body = JSON.stringify({ email, password });
  const one = async () => {
    const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
    while (running) {
      await new Promise((resolve) => {
        const req = http.request({ host: '127.0.0.1', port, path: '/auth/v1/token?grant_type=password', method: 'POST', agent,
          headers: { apikey: KEY, 'Content-Type': 'application/json' } }, (res) => {
          if (res.statusCode === 200) signIns += 1;
          res.resume();
          res.on('end', resolve);
        });
        req.on('error', resolve);
        req.end(body);
      });
    }
    agent.destroy();
  };
  const all = Array.from({ length: count }, one);
  const stop = async () => { running = false; await Promise.all(all); return signIns; };
  return stop;
}

/** B reads its own profile, one read at a time, for `seconds`; the latencies, sorted, in ms. */
async function readLatencies(path_, headers) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const latencies = [];
  let errors = 0;
  const until = performance.now() + seconds * 1000;
  while (performance.now() < until) {
    const started = performance.now();
    const status = await new Promise((resolve) => {
      const req = http.get({ host: '127.0.0.1', port, path: path_, headers, agent }, (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      });
      req.on('error', () => resolve(0));
    });
    latencies.push(performance.now() - started);
    if (status !== 200) errors += 1;
  }
  agent.destroy();
  return { sorted: latencies.sort((a, b) => a - b), errors };
}

// One run of `binary`: a fresh service and data folder, every load in turn; the figures of each load.
async function measure(binary) {
  const service = await startBackend(binary, 'fairness');
  ({ port, base } = service);
  try {
    const a = await signUp('teacher-a');
    const b = await signUp('teacher-b');
    const rows = Array.from({ length: 30 }, (_, i) => ({ key: `bench:r${i}`, value: 'a'.repeat(32000) }));
    const stored = await fetch(`${base}/rest/v1/card_state`, {
      method: 'POST', body: JSON.stringify(rows),
      headers: { apikey: KEY, Authorization: `Bearer ${a.access_token}`, 'Content-Type': 'application/json' },
    });
    if (stored.status !== 201) throw new Error(`A's rows were not stored: ${stored.status} ${await stored.text()}`);

    const readPath = `/rest/v1/profiles?select=*&id=eq.${b.user.id}`;
    const readHeaders = { apikey: KEY, Authorization: `Bearer ${b.access_token}`, Accept: 'application/vnd.pgrst.object+json' };
    const figures = {};
    for (const loadName of loadNames) {
      const [count, hangUp] = LOADS[loadName];
      const signingIn = hangUp === 'sign-ins';
      const stop = signingIn ? signInLoad('teacher-a@school.test', 'teacher-a-password', count) : slowLoad(a.access_token, count, hangUp);
      if (count) await sleep(500); // A's requests reach the workers first
      const cpuBefore = cpuSeconds(service);
      const [read, health] = await Promise.all([readLatencies(readPath, readHeaders), readLatencies('/health', {})]);
      const cpuAfter = cpuSeconds(service);
      const signIns = await stop();
      figures[loadName] = {
        p50: percentile(read.sorted, 50), p99: percentile(read.sorted, 99), reads: read.sorted.length, errors: read.errors,
        healthP50: percentile(health.sorted, 50), healthP99: percentile(health.sorted, 99), signIns: signIns ?? 0,
        load: os.loadavg()[0],
        serviceCpu: (100 * (cpuAfter.service - cpuBefore.service)) / seconds,
        databaseCpu: (100 * (cpuAfter.database - cpuBefore.database)) / seconds,
      };
      await sleep(1000); // what A left running is cancelled by the statement time-out at most 5 s later
    }
    return figures;
  } finally {
    await service.stop();
  }
}

const median = (values) => { const sorted = [...values].sort((a, b) => a - b); return sorted[Math.floor(sorted.length / 2)]; };
const runs = options.backend.map(() => []);
for (let round = 0; round < Number(options.rounds); round++)
  for (const [i, binary] of options.backend.entries()) runs[i].push(await measure(binary));

console.log(`B's single-row read and /health while A keeps N slow filters in flight (${seconds} s each, median of ${options.rounds} round(s); target: B's p99 < ${TARGET_P99_MS} ms)`);
options.backend.forEach((binary, i) => console.log(`  [${i + 1}] ${binary}`));
console.log('\nA\'s load                  build  B p50 ms  B p99 ms  target p99  reads  errors   health p50  health p99  service CPU %  database CPU %   load avg');
for (const loadName of loadNames) {
  const [count, hangUp] = LOADS[loadName];
  let name = count ? `${count} slow${hangUp ? ', hung up at once' : ''}` : 'none (idle)';
  if (hangUp === 'sign-ins') name = `${count} signing in`;
  runs.forEach((rounds, i) => {
    const of = (key) => median(rounds.map((figures) => figures[loadName][key]));
    const loads = rounds.map((figures) => figures[loadName].load);
    const label = hangUp === 'sign-ins' ? `${name} (${of('signIns')} done)` : name;
    console.log(`${(i ? '' : label).padEnd(26)} ${`[${i + 1}]`.padStart(5)} ${of('p50').toFixed(2).padStart(9)} ${of('p99').toFixed(2).padStart(9)} ${`< ${TARGET_P99_MS}`.padStart(11)} ${String(of('reads')).padStart(6)} ${String(of('errors')).padStart(7)} ${of('healthP50').toFixed(2).padStart(12)} ${of('healthP99').toFixed(2).padStart(11)} ${of('serviceCpu').toFixed(0).padStart(14)} ${of('databaseCpu').toFixed(0).padStart(15)} ${`${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}`.padStart(10)}`);
  });
}
