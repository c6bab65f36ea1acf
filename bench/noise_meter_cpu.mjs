// What the noise meter costs: the CPU time of the app's web process over a span with the meter
// listening, against the same dashboard idle over an equal span, in one run. The shell's
// automation build (SLATEWISE_TEST_SHELL) listens to WebKit's mock microphone. Prints figures.
//
// Talks to the backend the SLATEWISE_TEST_* environment names; --start-backend starts it for the run.
// Usage: node bench/noise_meter_cpu.mjs [--seconds N] [--rounds N] [--start-backend]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { createTeacher, sql } from '../tests/support/backend.mjs';
import { SESSION_STORAGE_KEY, sessionFor } from '../tests/support/browser.mjs';
import { startSession } from '../tests/support/webdriver.mjs';
import { withDisplay, withSessionBus } from './environment.mjs';
import { bootTicks, measure } from './web_process_cpu.mjs';

const { values: options } = parseArgs({
  options: {
    seconds: { type: 'string', default: '20' },
    rounds: { type: 'string', default: '3' },
    'start-backend': { type: 'boolean', default: false },
  },
});
const SECONDS = Number(options.seconds);
const ROUNDS = Number(options.rounds);
const TARGET = 3; // percent of one core
const FIXTURE = fileURLToPath(new URL('../tests/support/backend-fixture.sh', import.meta.url));
async function main() {
  const account = await createTeacher('bench-noise');
  await sql('update public.profiles set can_use_noise_meter = true where id = $1', [account.id]);
  const session = await sessionFor(account.email, account.password);
  const home = mkdtempSync(path.join(os.tmpdir(), 'slatewise-bench-noise-'));
  const env = { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') };
  const since = bootTicks();
  const app = await startSession({ env, pageLoadStrategy: 'none' });
  try {
    await app.waitFor('return location.protocol === "slatewise:" && document.readyState === "complete"', { timeoutMs: 20000 });
    await app.execute('localStorage.setItem(arguments[0], arguments[1]); location.assign("dashboard.html")',
      SESSION_STORAGE_KEY, JSON.stringify(session));
    await app.waitFor('return getComputedStyle(document.getElementById("noise-card")).display !== "none"', { timeoutMs: 20000 });
    await sleep(3000);
    const rows = [];
    for (let round = 0; round < ROUNDS; round++) {
      const idle = await measure(since, SECONDS);
      await app.execute('document.getElementById("noise-start").click()');
      await app.waitFor('return document.getElementById("noise-reading").textContent.startsWith("Level ")', { timeoutMs: 15000 });
      const listening = await measure(since, SECONDS);
      await app.execute('document.getElementById("noise-start").click()');
      rows.push({ idle, listening });
    }
    const fmt = (v) => `${v.toFixed(2)} %`;
    console.log(`web process CPU, ${SECONDS} s spans, % of one core (idle dashboard, then the meter listening)`);
    rows.forEach((r, i) => console.log(`  round ${i + 1}: idle ${fmt(r.idle)}, listening ${fmt(r.listening)}, extra ${fmt(r.listening - r.idle)}`));
    const extra = rows.map((r) => r.listening - r.idle).sort((a, b) => a - b)[Math.floor(rows.length / 2)];
    const listening = rows.map((r) => r.listening).sort((a, b) => a - b)[Math.floor(rows.length / 2)];
    console.log(`  median: listening ${fmt(listening)} of one core, ${fmt(extra)} more than idle (target: under ${TARGET} %)`);
  } finally {
    await app.close();
    rmSync(home, { recursive: true, force: true });
  }
}

if (options['start-backend']) execFileSync(FIXTURE, ['start'], { stdio: 'inherit' });
try {
  await withDisplay(() => withSessionBus(main));
} finally {
  if (options['start-backend']) execFileSync(FIXTURE, ['stop'], { stdio: 'inherit' });
}
