// The processes a start-up benchmark starts: their tree, memory, CPU time, the probe's load line,
// and stopping them.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

export function descendants(root) {
  const parent = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parent.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; ++i) {
    for (const [pid, ppid] of parent) if (ppid === tree[i]) tree.push(pid);
  }
  return tree;
}

export function pssKiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    try {
      sum += Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+)/m)[1]);
    } catch {
      // gone meanwhile
    }
  }
  return sum;
}

// User plus system time (ms) of the processes so far; children already reaped count too.
export function cpuMs(pids) {
  const tick = 1000 / 100;  // USER_HZ
  let sum = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      sum += (Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14])) * tick;
    } catch {
      // gone meanwhile
    }
  }
  return sum;
}

export async function stopTree(child) {
  const pids = descendants(child.pid).reverse();
  for (const pid of pids) try { process.kill(pid, 'SIGTERM'); } catch {}
  const end = Date.now() + 3000;
  while (Date.now() < end && pids.some((pid) => existsSync(`/proc/${pid}`) && !readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z '))) await sleep(50);
  for (const pid of pids) try { process.kill(pid, 'SIGKILL'); } catch {}
}

// Resolves with the epoch ms of the load when the child prints "loaded <µs>".
export function probeLoad(child) {
  return new Promise((done, fail) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = out.match(/^loaded (\d+)$/m);
      if (match) done(Number(match[1]) / 1000);
    });
    child.on('exit', (code) => fail(new Error(`exited with ${code} before loading`)));
  });
}

// When the process started, in ms since boot (10 ms steps: the kernel counts clock ticks).
export function startedMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]) * 10;
}

export function commandName(pid) {
  return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
}
