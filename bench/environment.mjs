// What the benchmarks that open windows need around them: a display and a session bus.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

/** Runs work() on DISPLAY, or on an Xvfb of its own when there is none. */
export async function withDisplay(work) {
  if (process.env.DISPLAY) return work();
  let number = 140;
  while (existsSync(`/tmp/.X11-unix/X${number}`) || existsSync(`/tmp/.X${number}-lock`)) ++number;
  const xvfb = spawn('Xvfb', [`:${number}`, '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  while (!existsSync(`/tmp/.X11-unix/X${number}`)) await sleep(50);
  process.env.DISPLAY = `:${number}`;
  try {
    return await work();
  } finally {
    xvfb.kill();
    delete process.env.DISPLAY;
  }
}

/** Runs work() with a session bus of its own, as a desktop session has. */
export async function withSessionBus(work) {
  const out = execFileSync('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { encoding: 'utf8' });
  const [address, pid] = out.trim().split('\n');
  const before = process.env.DBUS_SESSION_BUS_ADDRESS;
  process.env.DBUS_SESSION_BUS_ADDRESS = address;
  try {
    return await work();
  } finally {
    try { process.kill(Number(pid)); } catch {}
    if (before === undefined) delete process.env.DBUS_SESSION_BUS_ADDRESS;
    else process.env.DBUS_SESSION_BUS_ADDRESS = before;
  }
}
