// The CPU time of the app's own web process, for the benchmarks that compare a dashboard doing
// something with the same dashboard at rest.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));

// The user and system CPU time, in seconds, of every WebKitWebProcess on this machine started
// after `since` (boot-relative ticks): the app's own, since the run starts its own shell.
function webProcessSeconds(since) {
  let ticks = 0;
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      if (!readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
      if (Number(fields[19]) < since) continue;
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch { /* the process ended meanwhile */ }
  }
  return ticks / TICKS;
}

/** Now, in boot-relative ticks: web processes started after this are the run's own. */
export const bootTicks = () => Number(readFileSync('/proc/self/stat', 'utf8').split(') ')[1].split(' ')[19]);

/** The web processes' CPU over `seconds`, in percent of one core. */
export async function measure(since, seconds) {
  const before = webProcessSeconds(since);
  await sleep(seconds * 1000);
  return ((webProcessSeconds(since) - before) / seconds) * 100;
}

export const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
