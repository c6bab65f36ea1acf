#!/usr/bin/env node
// Single-row reads: the local backend over HTTP (keep-alive connections) against pgbench running
// the same transaction on the same PostgreSQL (the service's own cluster, through its socket).
// Rounds alternate so that both see the same machine load. Prints figures; asserts nothing.
//
// usage: node bench/backend_read.mjs [--backend PATH] [--requests N] [--connections C] [--rounds R]
//   --backend      the slatewise-backend executable (default: $SLATEWISE_BACKEND)
//   --requests     reads per round (default 20000)
//   --connections  concurrent keep-alive connections, and pgbench clients (default 64)
//   --rounds       rounds of each (default 3)
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { Worker, isMainThread, parentPort, workerData } from 'node:worker_threads';

const KEY = process.env.SLATEWISE_KEY || 'sb_publishable_slatewiselocaldevelopmentkey001';

// --- load generator (worker thread): sequential requests on each of its connections -----------

function runConnections({ port, request, connections, quota }) {
  const latencies = new Float64Array(quota);
  let issued = 0;
  let done = 0;
  let errors = 0;
  const firstError = [];
  const payload = Buffer.from(request);
  const sockets = [];

  const openOne = () => new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port, noDelay: true });
    socket.once('connect', () => resolve(socket));
    socket.once('error', reject);
  });

  return (async () => {
    for (let i = 0; i < connections; i++) sockets.push(await openOne());
    parentPort.postMessage({ ready: true });
    await new Promise((resolve) => parentPort.once('message', resolve));
    const started = performance.now();
    await Promise.all(sockets.map((socket) => new Promise((resolve) => {
      let buffer = Buffer.alloc(0);
      let sentAt = 0;
      const next = () => {
        if (issued >= quota) { socket.end(); resolve(); return; }
        issued += 1;
        sentAt = performance.now();
        socket.write(payload);
      };
      socket.on('data', (chunk) => {
        buffer = buffer.length ? Buffer.concat([buffer, chunk]) : chunk;
        for (;;) {
          const headEnd = buffer.indexOf('\r\n\r\n');
          if (headEnd < 0) return;
          const head = buffer.toString('latin1', 0, headEnd);
          const length = Number(/\r\ncontent-length:\s*(\d+)/i.exec(head)?.[1] ?? NaN);
          if (Number.isNaN(length)) { errors += 1; firstError.push(head); socket.destroy(); resolve(); return; }
          if (buffer.length < headEnd + 4 + length) return;
          const status = Number(head.slice(9, 12));
          if (status !== 200) { errors += 1; if (!firstError.length) firstError.push(head); }
          latencies[done++] = performance.now() - sentAt;
          buffer = buffer.subarray(headEnd + 4 + length);
          next();
        }
      });
      socket.on('error', (error) => { errors += 1; firstError.push(String(error)); resolve(); });
      socket.on('close', resolve);
      next();
    })));
    const elapsed = performance.now() - started;
    parentPort.postMessage({ latencies: latencies.subarray(0, done), done, errors: errors + (quota - done), elapsed, firstError: firstError[0] });
  })();
}

if (!isMainThread) {
  await runConnections(workerData);
  process.exit(0);
}

// --- helpers ----------------------------------------------------------------------------------

function percentile(sorted, p) {
  if (!sorted.length) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
  });
}

function pgTool(tool) {
  let bindir = '/usr/lib/postgresql/15/bin';
  try { bindir = execFileSync('pg_config', ['--bindir'], { encoding: 'utf8' }).trim(); } catch { /* Debian's default */ }
  return path.join(bindir, tool);
}

// --- the two sides ----------------------------------------------------------------------------

async function httpRound({ port, request, connections, requests }) {
  const threads = Math.min(2, connections);
  const workers = [];
  for (let t = 0; t < threads; t++) {
    const share = Math.floor(connections / threads) + (t < connections % threads ? 1 : 0);
    const quota = Math.floor(requests / threads) + (t < requests % threads ? 1 : 0);
    workers.push(new Worker(new URL(import.meta.url), { workerData: { port, request, connections: share, quota } }));
  }
  const messages = workers.map((worker) => {
    const queue = [];
    let wake;
    worker.on('message', (m) => { queue.push(m); if (wake) wake(); });
    worker.on('error', (e) => { queue.push({ failed: String(e) }); if (wake) wake(); });
    return async () => { while (!queue.length) await new Promise((r) => { wake = r; }); wake = null; return queue.shift(); };
  });
  for (const receive of messages) {
    const m = await receive();
    if (m.failed) throw new Error(m.failed);
  }
  const started = performance.now();
  for (const worker of workers) worker.postMessage('go');
  const results = [];
  for (const receive of messages) results.push(await receive());
  const elapsed = performance.now() - started;
  const latencies = Float64Array.from(results.flatMap((r) => Array.from(r.latencies ?? []))).sort();
  const done = results.reduce((n, r) => n + (r.done ?? 0), 0);
  return {
    rate: done / (elapsed / 1000), p50: percentile(latencies, 50), p99: percentile(latencies, 99),
    count: done, errors: results.reduce((n, r) => n + (r.errors ?? 0), 0) + results.filter((r) => r.failed).length,
    firstError: results.find((r) => r.firstError)?.firstError,
  };
}

function pgbenchRound({ socketDir, script, connections, requests, workDir, round, userId, mode = 'extended' }) {
  round = `${path.basename(script, '.sql')}-${round}`;
  const perClient = Math.ceil(requests / connections);
  const prefix = path.join(workDir, `pgbench-${round}`);
  const args = ['-n', '-h', socketDir, '-U', 'postgres', '-c', String(connections), '-j', '2', '-t', String(perClient),
    '-M', mode, '-D', `uid=${userId}`, '-D', 'lim=1000', '-f', script, '-l', `--log-prefix=${prefix}`, 'postgres'];
  let output;
  try {
    output = execFileSync(pgTool('pgbench'), args, { encoding: 'utf8', cwd: workDir, stdio: ['ignore', 'pipe', 'pipe'] });
  } catch (error) {
    return { rate: 0, p50: NaN, p99: NaN, count: 0, errors: connections * perClient, firstError: String(error.stderr || error) };
  }
  const latencies = [];
  for (const file of readdirSync(workDir).filter((f) => f.startsWith(`pgbench-${round}.`))) {
    for (const line of readFileSync(path.join(workDir, file), 'utf8').split('\n')) {
      const fields = line.trim().split(/\s+/);
      if (fields.length >= 6) latencies.push(Number(fields[2]) / 1000);
    }
  }
  latencies.sort((a, b) => a - b);
  const failed = Number(/number of failed transactions: (\d+)/.exec(output)?.[1] ?? 0);
  const processed = Number(/number of transactions actually processed: (\d+)/.exec(output)?.[1] ?? 0);
  const tps = Number(/tps = ([\d.]+) \(without initial connection time\)/.exec(output)?.[1] ?? NaN);
  return { rate: tps, p50: percentile(latencies, 50), p99: percentile(latencies, 99), count: processed, errors: failed + (connections * perClient - processed) };
}

// --- main -------------------------------------------------------------------------------------

const { values: options } = parseArgs({
  options: {
    backend: { type: 'string', default: process.env.SLATEWISE_BACKEND },
    requests: { type: 'string', default: '20000' },
    connections: { type: 'string', default: '64' },
    rounds: { type: 'string', default: '3' },
  },
});
if (!options.backend) {
  console.error('usage: node bench/backend_read.mjs --backend PATH/slatewise-backend [--requests N] [--connections C] [--rounds R]');
  process.exit(2);
}
const requests = Number(options.requests);
const connections = Number(options.connections);
const rounds = Number(options.rounds);

const workDir = mkdtempSync(path.join(os.tmpdir(), 'slatewise-bench-'));
chmodSync(workDir, 0o755); // the database server runs as another user when we are root
const dataDir = path.join(workDir, 'data');
const port = await freePort();
const serviceLog = path.join(workDir, 'service.log');
const logFd = (await import('node:fs')).openSync(serviceLog, 'w');
const service = spawn(options.backend, ['serve', '--data-dir', dataDir, '--port', String(port)], { stdio: ['ignore', logFd, logFd] });

async function cleanUp() {
  if (service.exitCode === null) {
    service.kill('SIGTERM');
    await new Promise((resolve) => service.once('exit', resolve));
  }
  rmSync(workDir, { recursive: true, force: true });
}

try {
  const base = `http://127.0.0.1:${port}`;
  for (let waited = 0; ; waited += 100) {
    if (service.exitCode !== null) throw new Error(`the service exited:\n${readFileSync(serviceLog, 'utf8')}`);
    try { if ((await fetch(`${base}/health`)).ok) break; } catch { /* starting */ }
    if (waited > 120_000) throw new Error('the service did not come up within 120 s');
    await new Promise((r) => setTimeout(r, 100));
  }

  const signUp = await fetch(`${base}/auth/v1/signup`, {
    method: 'POST', headers: { apikey: KEY, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email: 'bench@school.test', password: 'bench-password', data: { first_name: 'Bench', last_name: '' } }),
  });
  const session = await signUp.json();
  if (!session.access_token) throw new Error(`sign-up failed: ${JSON.stringify(session)}`);
  const userId = session.user.id;
  const claims = JSON.parse(Buffer.from(session.access_token.split('.')[1], 'base64url'));

  // The dashboard's read of its own profile, as the client library sends it.
  const urlPath = `/rest/v1/profiles?select=*&id=eq.${userId}`;
  const request = [
    `GET ${urlPath} HTTP/1.1`, `Host: 127.0.0.1:${port}`, `apikey: ${KEY}`, `Authorization: Bearer ${session.access_token}`,
    'Accept: application/vnd.pgrst.object+json', 'Accept-Profile: public', 'X-Client-Info: supabase-js-web/2.39.7',
    'Connection: keep-alive', '', '',
  ].join('\r\n');
  const check = await fetch(base + urlPath, { headers: { apikey: KEY, Authorization: `Bearer ${session.access_token}`, Accept: 'application/vnd.pgrst.object+json' } });
  const row = await check.json();
  if (check.status !== 200 || row.id !== userId) throw new Error(`the read does not work: ${check.status} ${JSON.stringify(row)}`);

  // The same transaction for pgbench: role, claims, and the select the service builds for this read;
  // once statement by statement, and once as the service sends it: in one round trip, each statement
  // prepared once per connection.
  const script = path.join(workDir, 'read.sql');
  const pipelined = path.join(workDir, 'read-pipelined.sql');
  const claimsText = JSON.stringify(claims).replaceAll("'", "''");
  const transaction = [
    'begin;',
    'set local role authenticated;',
    `select set_config('request.jwt.claims', '${claimsText}', true);`,
    `select count(*), coalesce(json_agg(_rows) -> 0, 'null')::text from (select * from "public"."profiles" where "id" = :uid limit :lim) _rows;`,
    'commit;',
  ];
  writeFileSync(script, [...transaction, ''].join('\n'));
  writeFileSync(pipelined, ['\\startpipeline', ...transaction, '\\endpipeline', ''].join('\n'));
  const socketDir = path.join(dataDir, 'postgres');

  const config = { port, request, connections, requests, socketDir, script, workDir, userId };
  const sides = [
    ['service', (round) => httpRound(config)],
    ['pgbench', (round) => pgbenchRound({ ...config, round })],
    ['pipelined', (round) => pgbenchRound({ ...config, script: pipelined, mode: 'prepared', round })],
  ];
  console.log(`Single-row reads: ${requests} per round, ${connections} connections, ${rounds} rounds each, alternating`);
  console.log(`  service: GET ${urlPath.replace(userId, '<id>')} over HTTP keep-alive`);
  console.log('  pgbench: begin; set local role; set_config(claims); the same select; commit (extended protocol)');
  console.log('  pipelined: the same transaction in one round trip with prepared statements, as the service sends it');
  // Warm every side up first; not counted.
  const warm = Math.min(2000, requests);
  await httpRound({ ...config, requests: warm });
  pgbenchRound({ ...config, requests: warm, round: 'warm' });
  pgbenchRound({ ...config, script: pipelined, mode: 'prepared', requests: warm, round: 'warm' });

  const results = Object.fromEntries(sides.map(([name]) => [name, []]));
  const line = (name, r) => `${name.padEnd(9)} ${r.rate.toFixed(0).padStart(9)} ${r.p50.toFixed(2).padStart(9)} ${r.p99.toFixed(2).padStart(9)} ${String(r.count).padStart(8)} ${String(r.errors).padStart(7)}`;
  console.log(`\nround side          req/s    p50 ms    p99 ms    count  errors`);
  for (let round = 1; round <= rounds; round++) {
    for (const [name, run] of sides) {
      const r = await run(round);
      results[name].push(r);
      console.log(`${String(round).padEnd(5)} ${line(name, r)}`);
      if (r.firstError) console.log(`      first error: ${r.firstError.split('\r\n')[0]}`);
    }
  }
  const summary = (list) => ({
    rate: median(list.map((r) => r.rate)), p50: median(list.map((r) => r.p50)), p99: median(list.map((r) => r.p99)),
    count: list.reduce((n, r) => n + r.count, 0), errors: list.reduce((n, r) => n + r.errors, 0),
  });
  const s = summary(results.service);
  const p = summary(results.pgbench);
  const q = summary(results.pipelined);
  console.log('\nmedian of rounds (count and errors summed)');
  for (const [name, r] of [['service', s], ['pgbench', p], ['pipelined', q]]) console.log(`      ${line(name, r)}`);
  console.log(`\nservice / pgbench rate: ${(s.rate / p.rate).toFixed(2)}x (target >= 0.70x); against pipelined pgbench: ${(s.rate / q.rate).toFixed(2)}x`);
  console.log(`errors: service ${s.errors}, pgbench ${p.errors}, pipelined ${q.errors} (target 0)`);
} finally {
  await cleanUp();
}
