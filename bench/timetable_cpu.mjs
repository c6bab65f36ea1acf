// What Now and Next costs at rest: the CPU time of the app's web process with the card shown,
// against the same dashboard with the card hidden, in one run and alternating, so the machine's
// other load falls on both alike. The notice is paused in both, so its drawing does not drown
// the figure. The shell's automation build (SLATEWISE_TEST_SHELL) runs the dashboard. Prints figures.
//
// Talks to the backend the SLATEWISE_TEST_* environment names; --start-backend starts it for the run.
// Usage: node bench/timetable_cpu.mjs [--seconds N] [--rounds N] [--start-backend]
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
import { bootTicks, measure, median } from './web_process_cpu.mjs';

const { values: options } = parseArgs({
  options: {
    seconds: { type: 'string', default: '20' },
    rounds: { type: 'string', default: '3' },
    'start-backend': { type: 'boolean', default: false },
  },
});
const SECONDS = Number(options.seconds);
const ROUNDS = Number(options.rounds);
const TARGET = 0.5; // percent of one core
const FIXTURE = fileURLToPath(new URL('../tests/support/backend-fixture.sh', import.meta.url));

async function main() {
  // A school day all day long, so the card counts down a lesson whenever this runs.
  const allDay = { 'All day': [{ name: 'P1', start: '00:00', end: '23:59:59' }] };
  await sql(`insert into public.school_calendar (id, time_zone, schedules, weekdays) values (1, 'UTC', $1, $2)
    on conflict (id) do update set time_zone = excluded.time_zone, schedules = excluded.schedules, weekdays = excluded.weekdays`,
  [JSON.stringify(allDay), JSON.stringify(Object.fromEntries([1, 2, 3, 4, 5, 6, 7].map((d) => [d, 'All day'])))]);
  const account = await createTeacher('bench-timetable');
  await sql('update public.profiles set can_see_timetable = true, can_see_timer = true where id = $1', [account.id]);
  await sql(`insert into public.card_state (owner_id, key, value) values ($1, 'timetable', $2)`, [account.id,
    JSON.stringify({ lessons: Object.fromEntries([1, 2, 3, 4, 5, 6, 7].map((d) => [`1-${d}-P1`, { class: '8A', subject: 'Maths', room: '12' }])) })]);
  const session = await sessionFor(account.email, account.password);
  const home = mkdtempSync(path.join(os.tmpdir(), 'slatewise-bench-timetable-'));
  const env = { HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache') };
  const since = bootTicks();
  const app = await startSession({ env, pageLoadStrategy: 'none' });
  const show = (shown) => app.execute('document.getElementById("timetable-card").style.display = arguments[0] ? "flex" : "none"', shown);
  try {
    await app.waitFor('return location.protocol === "slatewise:" && document.readyState === "complete"', { timeoutMs: 20000 });
    await app.execute('localStorage.setItem(arguments[0], arguments[1]); location.assign("dashboard.html")',
      SESSION_STORAGE_KEY, JSON.stringify(session));
    await app.waitFor('return document.getElementById("tt-lesson")?.textContent === "8A Maths, Room 12"', { timeoutMs: 20000 });
    await app.execute('document.getElementById("ticker-pause").click()');
    await sleep(3000);
    const rows = [];
    for (let round = 0; round < ROUNDS; round++) {
      await show(false);
      const without = await measure(since, SECONDS);
      await show(true);
      const shown = await measure(since, SECONDS);
      rows.push({ without, shown });
    }
    const fmt = (v) => `${v.toFixed(2)} %`;
    console.log(`web process CPU, ${SECONDS} s spans, % of one core (the dashboard without the card, then with it)`);
    rows.forEach((r, i) => console.log(`  round ${i + 1}: without ${fmt(r.without)}, with ${fmt(r.shown)}, extra ${fmt(r.shown - r.without)}`));
    console.log(`  median: with the card ${fmt(median(rows.map((r) => r.shown)))}, without ${fmt(median(rows.map((r) => r.without)))},`
      + ` extra ${fmt(median(rows.map((r) => r.shown - r.without)))} (target: under ${TARGET} %)`);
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
