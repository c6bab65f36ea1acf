#!/usr/bin/env node
// The database's memory for reads whose statement text varies with an `in.(...)` list: one
// teacher makes 910 reads of card_state with lists of 1 to 910 keys, 8 at a time, and the sum of
// RSS and PSS of the PostgreSQL backends serving the service is read before and after. Given
// several executables, runs each in turn, round after round, and prints them side by side with the
// load average. Asserts nothing.
//
// usage: node bench/backend_plan_memory.mjs [--backend PATH]... [--reads N] [--rounds R]
//   --backend  a slatewise-backend executable (default: $SLATEWISE_BACKEND); repeat to compare
//   --reads    reads, the longest list as long (default 910)
//   --rounds   rounds of every executable (default 1)
import { readdirSync, readFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';
import { startBackend } from './service.mjs';

const KEY = process.env.SLATEWISE_KEY || 'sb_publishable_slatewiselocaldevelopmentkey001';
const CONCURRENT = 8;

const { values: options } = parseArgs({
  options: {
    backend: { type: 'string', multiple: true, default: process.env.SLATEWISE_BACKEND ? [process.env.SLATEWISE_BACKEND] : [] },
    reads: { type: 'string', default: '910' },
    rounds: { type: 'string', default: '1' },
  },
});
if (!options.backend.length) {
  console.error('usage: node bench/backend_plan_memory.mjs --backend PATH/slatewise-backend [--reads N] [--rounds R]');
  process.exit(2);
}
const reads = Number(options.reads);

/** RSS and PSS in MiB, summed over the cluster's client backends (its own processes left out). */
function backendMemory(dataDir) {
  const postmaster = Number(readFileSync(path.join(dataDir, 'postgres', 'postmaster.pid'), 'utf8').split('\n')[0]);
  let rss = 0;
  let pss = 0;
  let backends = 0;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent !== postmaster || !readFileSync(`/proc/${entry}/cmdline`, 'utf8').includes('[local]')) continue;
      const rollup = readFileSync(`/proc/${entry}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(rollup)[1]);
      pss += Number(/^Pss:\s+(\d+)/m.exec(rollup)[1]);
      backends += 1;
    } catch { /* ended meanwhile */ }
  }
  return { rss: rss / 1024, pss: pss / 1024, backends };
}

/** Runs `paths` as GETs, CONCURRENT at a time; the count of answers other than 200. */
async function readAll(base, token, paths) {
  let next = 0;
  let failed = 0;
  const headers = { apikey: KEY, Authorization: `Bearer ${token}` };
  await Promise.all(Array.from({ length: CONCURRENT }, async () => {
    while (next < paths.length) {
      const answer = await fetch(`${base}${paths[next++]}`, { headers });
      await answer.arrayBuffer();
      if (answer.status !== 200) failed += 1;
    }
  }));
  return failed;
}

async function measure(binary) {
  const { base, dataDir, stop } = await startBackend(binary, 'plan-memory');
  try {
    const signedUp = await fetch(`${base}/auth/v1/signup`, {
      method: 'POST', headers: { apikey: KEY, 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: 'plans@school.test', password: 'plans-password', data: { first_name: 'P', last_name: '' } }),
    });
    const { access_token: token } = await signedUp.json();
    if (!token) throw new Error('the sign-up failed');
    // Every connection opened and its usual statements prepared, before the first figure.
    const warm = Array.from({ length: 20 * CONCURRENT }, (_, i) => `/rest/v1/card_state?select=key&key=eq.warm${i}`);
    let failed = await readAll(base, token, warm);
    const before = backendMemory(dataDir);
    const lists = Array.from({ length: reads }, (_, i) => Array.from({ length: i + 1 }, (_, k) => `k${k}`).join(','));
    failed += await readAll(base, token, lists.map((list) => `/rest/v1/card_state?select=key&key=in.(${list})`));
    const after = backendMemory(dataDir);
    return { before, after, failed, load: os.loadavg()[0] };
  } finally {
    await stop();
  }
}

const runs = options.backend.map(() => []);
for (let round = 0; round < Number(options.rounds); round++)
  for (const [i, binary] of options.backend.entries()) runs[i].push(await measure(binary));

console.log(`The database backends' memory before and after ${reads} reads with in.(...) lists of 1 to ${reads} keys, ${CONCURRENT} at a time`);
options.backend.forEach((binary, i) => console.log(`  [${i + 1}] ${binary}`));
console.log('\nbuild  round  backends  RSS before MiB  RSS after MiB  PSS before MiB  PSS after MiB  PSS growth  failed  load avg');
runs.forEach((rounds, i) => rounds.forEach((run, round) => {
  console.log(`${`[${i + 1}]`.padEnd(5)}  ${String(round + 1).padStart(5)}  ${`${run.before.backends}/${run.after.backends}`.padStart(8)}  ${run.before.rss.toFixed(1).padStart(14)}  ${run.after.rss.toFixed(1).padStart(13)}  ${run.before.pss.toFixed(1).padStart(14)}  ${run.after.pss.toFixed(1).padStart(13)}  ${(run.after.pss - run.before.pss).toFixed(1).padStart(10)}  ${String(run.failed).padStart(6)}  ${run.load.toFixed(1).padStart(8)}`);
}));
