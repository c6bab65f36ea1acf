// Dashboard start-up against the local backend.
//
// Takes the time from navigation until every card shows and the three configuration reads are
// done, and in the same run sends the very same requests (the page, the client library file,
// getUser, the profile, roster and three configuration reads) one after another from a page of the
// same origin, adding up their latencies. Prints both, their ratio (target at most 1.3), the app
// against Chromium, and checks that each start-up made exactly those backend calls. Two engines:
// the app's own WebKit (the shell's test build, SLATEWISE_TEST_SHELL, started afresh each run as a
// teacher starts it; see dashboard_webkit.mjs) and headless Chromium (dashboard_chromium.mjs).
//
// Talks to the backend the SLATEWISE_TEST_* environment names (see tests/support/backend.mjs);
// with --start-backend it starts that backend for the run (tests/support/backend-fixture.sh) and stops it after.
// --rtt MS puts a relay in front of the backend that holds every request and every answer for half
// that time, as a school's hosted backend sits a network round trip away (loopback has none, which
// leaves the engine's own work as nearly the whole start-up); it needs --start-backend.
// Usage: node bench/dashboard_load.mjs [--runs N] [--engine webkit|chromium|both] [--start-backend] [--rtt MS]
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { BACKEND_URL } from '../tests/support/backend.mjs';
import { sessionFor } from '../tests/support/browser.mjs';
import { expectedCalls, libraryUrlOf, median, seed } from './dashboard_requests.mjs';
import { startRelay } from './relay.mjs';

const { values: options } = parseArgs({
  options: {
    runs: { type: 'string', default: '15' },
    engine: { type: 'string', default: 'both' },
    'start-backend': { type: 'boolean', default: false },
    rtt: { type: 'string', default: process.env.SLATEWISE_BENCH_RTT || '0' },
  },
});
const RUNS = Number(options.runs);
const ENGINES = options.engine === 'both' ? ['webkit', 'chromium'] : [options.engine];
if (!ENGINES.every((e) => ['webkit', 'chromium'].includes(e))) throw new Error(`--engine takes webkit, chromium or both, not "${options.engine}"`);
const FIXTURE = fileURLToPath(new URL('../tests/support/backend-fixture.sh', import.meta.url));
const TARGET = 1.3;
const PARTS = 'html lib user profile roster notice audio note';
const MILESTONES = ['html', 'libEnd', 'scriptsRun', 'userStart', 'userEnd', 'profileEnd', 'cards', 'rosterStart'];

// The app against Chromium on loopback, and against the sum of its requests a round trip away.
const APP_VS_CHROMIUM = 0.6;
const APP_VS_SUM_REMOTE = 0.8;

function report({ name, rows }) {
  const fmt = (v) => v.toFixed(1).padStart(7);
  const direct = rows.map((r) => r.parts.reduce((a, b) => a + b, 0));
  console.log(`dashboard start-up, ${name}, ${rows.length} runs (ms)`);
  console.log(`  run    page  direct  ratio   direct parts: ${PARTS}`);
  rows.forEach((r, i) => console.log(`  ${String(i + 1).padStart(3)} ${fmt(r.page)} ${fmt(direct[i])} ${(r.page / direct[i]).toFixed(2).padStart(6)}   ${r.parts.map((p) => p.toFixed(1)).join(' ')}`));
  const pageMedian = median(rows.map((r) => r.page));
  const directMedian = median(direct);
  const steps = MILESTONES.filter((k) => k in rows[0].milestones);
  console.log(`  medians from navigation start: ${steps.map((k) => `${k} ${median(rows.map((r) => r.milestones[k])).toFixed(0)}`).join(', ')}, page ${pageMedian.toFixed(0)}`);
  console.log(`  ${name}: median page ${pageMedian.toFixed(1)} ms, median sum of direct latencies ${directMedian.toFixed(1)} ms, ratio ${(pageMedian / directMedian).toFixed(2)} (target <= ${TARGET})\n`);
  return { name, pageMedian, directMedian };
}

function compare(medians) {
  const [app, ...chromium] = medians;
  if (!app?.name.startsWith('WebKit')) return;
  if (RTT > 0) {
    console.log(`the app against the sum of its requests ${RTT} ms away: ${(app.pageMedian / app.directMedian).toFixed(2)} (target <= ${APP_VS_SUM_REMOTE})`);
  }
  for (const other of chromium) {
    console.log(`the app against ${other.name}: ${app.pageMedian.toFixed(1)} / ${other.pageMedian.toFixed(1)} ms = ${(app.pageMedian / other.pageMedian).toFixed(2)}`
      + `${RTT > 0 ? '' : ` (target <= ${APP_VS_CHROMIUM})`}`);
  }
}

async function main() {
  const account = await seed();
  const session = await sessionFor(account.email, account.password);
  const libraryUrl = libraryUrlOf(process.env.SLATEWISE_TEST_PAGE_DIR);
  const expected = JSON.stringify(expectedCalls(libraryUrl, account.id));
  let unexpected = null;
  const medians = [];
  for (const engine of ENGINES) {
    const runs = engine === 'webkit' ? (await import('./dashboard_webkit.mjs')).webkitRuns
      : (await import('./dashboard_chromium.mjs')).chromiumRuns;
    const { cases, calls } = await runs({ runs: RUNS, account, session, libraryUrl });
    medians.push(...cases.map(report));
    unexpected ??= calls.find((c) => JSON.stringify(c) !== expected) ?? null;
  }
  compare(medians);
  console.log(`backend calls at each start-up: ${unexpected ? `UNEXPECTED ${JSON.stringify(unexpected)}` : `exactly the expected ${JSON.parse(expected).length}`}`);
  process.exitCode = unexpected ? 1 : 0;
}

const RTT = Number(options.rtt);
if (!(RTT >= 0)) throw new Error(`--rtt takes milliseconds, not "${options.rtt}"`);
if (RTT > 0 && !options['start-backend']) throw new Error('--rtt needs --start-backend: the relay takes the backend\'s address');
const pagesPort = Number(new URL(BACKEND_URL).port);
// With a relay the backend itself listens one port up.
const fixtureEnv = { ...process.env, ...(RTT > 0 ? { SLATEWISE_TEST_BACKEND_PORT: String(pagesPort + 1) } : {}) };
if (options['start-backend']) execFileSync(FIXTURE, ['start'], { stdio: 'inherit', env: fixtureEnv });
let stopRelay = null;
try {
  if (RTT > 0) {
    stopRelay = await startRelay(pagesPort, pagesPort + 1, RTT);
    console.log(`backend behind a relay adding a ${RTT} ms round trip to every request`);
  }
  await main();
} finally {
  await stopRelay?.();
  if (options['start-backend']) execFileSync(FIXTURE, ['stop'], { stdio: 'inherit', env: fixtureEnv });
}
