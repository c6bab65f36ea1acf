// The dashboard nobody can see, in the shell's own WebKit on the backend under test, started as a
// teacher starts it (one window, a kept session, no driver): with another window over all of it,
// or with its window unmapped (minimised), the page is hidden and the app's processes use next to
// no CPU, and when it shows again the activity timer is right
// by the clock, even after its web process was held still for seconds (a laptop asleep, a page
// whose timers the engine held back). The page reports through the test build's page script.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import http from 'node:http';
import { readFileSync, readdirSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { createTeacher, sql } from '../support/backend.mjs';
import { SESSION_STORAGE_KEY, sessionFor } from '../support/browser.mjs';
import { freshHome, startShell, waitForWindows } from '../support/x11.mjs';
import { screenshotDisplay } from '../support/xshot.mjs';

const SHELL = process.env.SLATEWISE_TEST_SHELL;
const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const home = freshHome();
after(() => home.remove());

const statOf = (pid) => {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2).split(' ');
};

// The shell and every process it started.
function tree(root) {
  const parent = new Map();
  for (const entry of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try { parent.set(Number(entry), Number(statOf(entry)[1])); } catch { /* gone */ }
  }
  const pids = [root];
  for (let i = 0; i < pids.length; i++) for (const [pid, ppid] of parent) if (ppid === pids[i]) pids.push(pid);
  return pids;
}

const cpuSeconds = (pids) => pids.reduce((sum, pid) => {
  try {
    const fields = statOf(pid);
    return sum + (Number(fields[11]) + Number(fields[12])) / TICKS;
  } catch {
    return sum;
  }
}, 0);

const webProcess = (root) => tree(root).find((pid) => {
  try { return readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
});

/** A listener the page posts its reports to; `reports` collects them in order. */
async function listen() {
  const reports = [];
  const server = http.createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => { response.end(); reports.push({ at: Date.now(), ...JSON.parse(body) }); });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { reports, port: server.address().port, close: () => server.close() };
}

async function until(check, what, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`${what}: not within ${ms} ms`);
    await sleep(100);
  }
}

// On the sign-in page: keep the session. On the dashboard, once its timer shows: start it, then
// report every half second what the timer shows and when it was started.
const script = (port, session) => `(() => {
  const send = (value) => fetch('http://127.0.0.1:${port}/', { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) });
  if (location.pathname === '/') {
    localStorage.setItem(${JSON.stringify(SESSION_STORAGE_KEY)}, ${JSON.stringify(JSON.stringify(session))});
    return;
  }
  if (location.pathname !== '/dashboard.html') return;
  const ready = () => document.getElementById('timer-card').style.display === 'flex';
  const begin = () => {
    if (!ready()) { setTimeout(begin, 100); return; }
    const startedAt = Date.now();
    [...document.querySelectorAll('#timer-card button')].find((b) => b.textContent.includes('Start')).click();
    setInterval(() => send({
      display: document.getElementById('display').textContent,
      seconds: (Date.now() - startedAt) / 1000,
      hidden: document.hidden,
      notice: document.getElementById('broadcast-ticker').style.transform,
    }), 500);
  };
  begin();
})();`;

/** Percent of one core the app's processes use over five seconds. */
async function cpuPercent(app) {
  const before = cpuSeconds(tree(app.pid));
  const from = Date.now();
  await sleep(5000);
  return ((cpuSeconds(tree(app.pid)) - before) / ((Date.now() - from) / 1000)) * 100;
}

// "MM:SS" counting down from `from` seconds, or "+MM:SS" in overtime, as seconds run.
function secondsRun(display, from) {
  const [, plus, minutes, seconds] = display.match(/^(\+?)(\d+):(\d\d)$/);
  const value = Number(minutes) * 60 + Number(seconds);
  return plus ? from + 1 + value : from - value;
}

test('unseen, covered or minimised, the dashboard costs next to nothing, and its timer is right by the clock when it shows', async () => {
  const account = await createTeacher('at-rest');
  await sql('update public.profiles set can_see_timer = true where id = $1', [account.id]);
  const session = await sessionFor(account.email, account.password);
  const listener = await listen();
  const app = startShell(SHELL, { ...home.env, SLATEWISE_TEST_PAGE_SCRIPT: script(listener.port, session) });
  try {
    const [window] = await waitForWindows(app.pid);
    await until(() => listener.reports.length >= 2, 'the dashboard reporting its running timer');
    const length = 300; // the timer's length before any activity is chosen

    // On show, the moving notice costs the dashboard's processes a steady share of a core.
    const onShowCpu = await cpuPercent(app);
    const onShow = new Set(listener.reports.map((r) => r.notice));
    assert.ok(onShow.size > 1, `on show the notice moves: ${[...onShow]}`);
    // And what the page paints reaches the screen (GTK 4 gets the view's picture in tiles, each
    // kept while its pixels stay the same): the screen a second later differs.
    const before = screenshotDisplay(process.env.DISPLAY);
    await sleep(1000);
    assert.ok(!before.equals(screenshotDisplay(process.env.DISPLAY)), 'the moving notice and the running timer reach the screen');

    // Covered: another program's window over the whole screen (no window manager runs, so it
    // stays on top as mapped). The page is hidden, the notice stands still, and the processes
    // spend well under half of what they spent on show.
    const coverAt = Date.now();
    const cover = spawn('xmessage', ['-geometry', '4000x4000+0+0', 'covering'], { stdio: 'ignore' });
    const coverEnded = new Promise((resolve) => cover.on('exit', resolve));
    try {
      await until(() => listener.reports.find((r) => r.at > coverAt && r.hidden), 'the page hidden under a covering window');
      await sleep(1000);
      const spanFrom = Date.now();
      const covered = await cpuPercent(app);
      const during = listener.reports.filter((r) => r.at > spanFrom);
      assert.ok(during.length > 0 && during.every((r) => r.hidden && r.notice === during[0].notice),
        `covered, the page stays hidden and its notice still: ${JSON.stringify(during)}`);
      assert.ok(covered < onShowCpu / 2,
        `covered, the app's processes used ${covered.toFixed(2)} % of one core, on show ${onShowCpu.toFixed(2)} %`);
    } finally {
      cover.kill();
      await coverEnded;
    }
    const uncoveredAt = Date.now();
    await until(() => listener.reports.find((r) => r.at > uncoveredAt && !r.hidden), 'the page shown once uncovered');

    // Minimised: X unmaps an iconic window, which is what this does without a window manager.
    execFileSync('xdotool', ['windowunmap', '--sync', window]);
    await sleep(1500);
    const percent = await cpuPercent(app);
    assert.ok(percent < 3, `minimised, the app's processes used ${percent.toFixed(2)} % of one core (at most 3 %)`);

    // Held still for five seconds, as a suspended laptop or a page whose timers were held back.
    const web = webProcess(app.pid);
    assert.ok(web, 'the web process is found');
    process.kill(web, 'SIGSTOP');
    await sleep(5000);
    process.kill(web, 'SIGCONT');

    const shownAt = Date.now();
    execFileSync('xdotool', ['windowmap', '--sync', window]);
    const report = await until(() => listener.reports.find((r) => r.at > shownAt + 600 && !r.hidden), 'a report once shown again');
    const shown = secondsRun(report.display, length);
    // The report reads the display and the clock together: they agree to the second.
    assert.ok(Math.abs(shown - report.seconds) <= 1.5,
      `the timer shows ${report.display} (${shown} s run) ${report.seconds.toFixed(1)} s after it was started`);
  } finally {
    app.kill('SIGTERM');
    await app.ended;
    listener.close();
  }
});
