// A slatewise-backend of the benchmarks' own: a fresh data folder and a free port, up when this resolves.
import { spawn } from 'node:child_process';
import { chmodSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const freePort = () => new Promise((resolve, reject) => {
  const server = net.createServer();
  server.on('error', reject);
  server.listen(0, '127.0.0.1', () => { const { port } = server.address(); server.close(() => resolve(port)); });
});

/** Starts `binary serve`; resolves {port, base, dataDir, pid, stop()}. stop() ends it and removes its folder. */
export async function startBackend(binary, name) {
  const workDir = mkdtempSync(path.join(os.tmpdir(), `slatewise-${name}-`));
  chmodSync(workDir, 0o755); // the database server runs as another user when we are root
  const dataDir = path.join(workDir, 'data');
  const port = await freePort();
  const base = `http://127.0.0.1:${port}`;
  const logFile = path.join(workDir, 'service.log');
  const service = spawn(binary, ['serve', '--data-dir', dataDir, '--port', String(port)],
    { stdio: ['ignore', openSync(logFile, 'w'), openSync(logFile, 'a')] });
  const stop = async () => {
    if (service.exitCode === null) {
      service.kill('SIGTERM');
      await new Promise((resolve) => service.once('exit', resolve));
    }
    rmSync(workDir, { recursive: true, force: true });
  };
  try {
    for (let waited = 0; ; waited += 100) {
      if (service.exitCode !== null) throw new Error(`the service exited:\n${readFileSync(logFile, 'utf8')}`);
      try { if ((await fetch(`${base}/health`)).ok) break; } catch { /* starting */ }
      if (waited > 120_000) throw new Error('the service did not come up within 120 s');
      await sleep(100);
    }
  } catch (error) {
    await stop();
    throw error;
  }
  return { port, base, dataDir, pid: service.pid, stop };
}

const TICKS_PER_SECOND = 100;

/** CPU seconds used so far by the service and by its database (the server's processes, and the
 *  children it has already reaped). */
export function cpuSeconds(backend) {
  const times = (pid) => {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { parent: Number(fields[1]), own: Number(fields[11]) + Number(fields[12]), reaped: Number(fields[13]) + Number(fields[14]) };
  };
  const postmaster = Number(readFileSync(path.join(backend.dataDir, 'postgres', 'postmaster.pid'), 'utf8').split('\n')[0]);
  const server = times(postmaster);
  let database = server.own + server.reaped;
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const child = times(entry);
      if (child.parent === postmaster) database += child.own;
    } catch { /* ended meanwhile */ }
  }
  return { service: times(backend.pid).own / TICKS_PER_SECOND, database: database / TICKS_PER_SECOND };
}
