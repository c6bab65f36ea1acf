// A small W3C WebDriver client that drives the `slatewise` automation build
// (cmake -DSLATEWISE_AUTOMATION=ON) through WebKitWebDriver (package webkit2gtk-driver).
//
//   import { startSession } from '../support/webdriver.mjs';
//   const s = await startSession({ env: { HOME: tmp } });  // starts the driver, which starts the shell
//   await s.navigate('slatewise://localhost/dashboard.html');
//   await s.execute('return document.title');             // sync script; arguments after the script
//   await s.executeAsync('arguments[0](42)');              // async script: last argument is the callback
//   await s.waitFor('return document.readyState === "complete"');  // polls a sync script until truthy
//   const el = await s.find('#email');                     // CSS selector -> element reference
//   await s.sendKeys(el, 'a@b.test'); await s.click(el); await s.text(el);
//   await s.alertText(); await s.acceptAlert(); await s.dismissAlert();
//   await s.screenshot();                                  // PNG as a Buffer
//   s.shellPid();                                          // pid of the shell the driver started
//   await s.close();                                       // deletes the session, stops the driver
//
// Options of startSession: binary (default SLATEWISE_TEST_SHELL), args (default []),
// env (added to this process's environment for driver and shell; DISPLAY comes from it),
// timeoutMs for start-up (default 30000), pageLoadStrategy ('normal' or 'none': commands
// then never wait for a load to end, and waitFor polls through navigations). Errors from the driver are thrown as
// Error("<webdriver error>: <message>").
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { setTimeout as sleep } from 'node:timers/promises';
import { keepLog } from './test-logs.mjs';

import { geometry, sessionWindow, visibleWindows } from './x11.mjs';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function request(base, method, path, body) {
  // A command the driver never answers fails, naming itself, instead of hanging.
  const response = await fetch(base + path, {
    signal: AbortSignal.timeout(120000),
    method,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).catch((error) => {
    if (error.name !== 'TimeoutError') throw error;
    throw new Error(`WebDriver ${method} ${path} got no answer in 120 s: ${JSON.stringify(body ?? null).slice(0, 200)}`);
  });
  const text = await response.text();
  let payload;
  try {
    payload = JSON.parse(text);
  } catch {
    throw new Error(`WebDriver ${method} ${path}: ${response.status} ${text}`);
  }
  const value = payload.value;
  if (!response.ok || (value && typeof value === 'object' && 'error' in value && response.status >= 400)) {
    throw new Error(`${value?.error ?? response.status}: ${value?.message ?? text}`);
  }
  return value;
}

function childrenOf(pid) {
  const children = [];
  try {
    for (const task of readdirSync(`/proc/${pid}/task`)) {
      const list = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
      if (list) children.push(...list.split(/\s+/).map(Number));
    }
  } catch {
    // the process is gone
  }
  return children;
}

// WebKitGTK 6.0's automation answers simulated input (element click, element
// send keys) with "unsupported operation", so on that backend the tests give
// the same input as a user does: real pointer and key events through the X
// server into the session's window, at the element's place on the page.
const x11Input = process.env.SLATEWISE_TEST_PLATFORM === 'gtk4';

const asArgument = (ref) => ({ [ELEMENT]: typeof ref === 'string' ? ref : ref[ELEMENT] });

async function elementCentre(session, ref) {
  ref = asArgument(ref);
  await session.execute('arguments[0].scrollIntoView({ block: "center", inline: "center" })', ref);
  return session.execute(`const r = arguments[0].getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2, innerHeight: window.innerHeight }`, ref);
}

async function clickThroughX(session, ref) {
  const window = session.window();
  const [above] = visibleWindows(session.shellPid());
  if (above !== window) throw new Error(`window ${above} lies over the session's window ${window}: a click would miss it`);
  const at = await elementCentre(session, ref);
  // The page fills the window's bottom; a menu bar may sit above it.
  const top = geometry(window).height - at.innerHeight;
  execFileSync('xdotool', ['windowfocus', '--sync', window, 'mousemove', '--sync', '--window', window,
    String(Math.round(at.x)), String(Math.round(top + at.y)), 'click', '1']);
  await sleep(150);
}

// WebDriver's key codes the tests use, as X key names.
const specialKeys = { '\uE007': 'Return', '\uE006': 'Return', '\uE004': 'Tab', '\uE003': 'BackSpace' };

async function typeThroughX(session, ref, text) {
  const window = session.window();
  await session.execute('arguments[0].focus()', asArgument(ref));
  for (const part of String(text).split(/([\uE000-\uF8FF])/u).filter(Boolean)) {
    const args = specialKeys[part] ? ['key', '--clearmodifiers', specialKeys[part]] : ['type', '--clearmodifiers', '--delay', '15', part];
    execFileSync('xdotool', ['windowfocus', '--sync', window, ...args]);
  }
  await sleep(150);
}

export async function startSession({
  binary = process.env.SLATEWISE_TEST_SHELL, args = [], env = {}, timeoutMs = 30000, pageLoadStrategy = 'normal',
} = {}) {
  if (!binary) throw new Error('No shell binary: set SLATEWISE_TEST_SHELL or pass { binary }');
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let driverLog = '';
  driver.stderr.on('data', (chunk) => { driverLog += chunk; });
  keepLog(`webdriver-${driver.pid}.stderr`, driver.stderr);
  const base = `http://127.0.0.1:${port}`;

  const deadline = Date.now() + timeoutMs;
  for (;;) {
    try {
      const status = await request(base, 'GET', '/status');
      if (status?.ready) break;
    } catch {
      // not listening yet
    }
    if (driver.exitCode !== null || Date.now() > deadline) {
      driver.kill();
      throw new Error(`WebKitWebDriver did not start: ${driverLog}`);
    }
    await sleep(50);
  }

  let sessionId;
  try {
    const created = await request(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { pageLoadStrategy, 'webkitgtk:browserOptions': { binary, args } } },
    });
    sessionId = created.sessionId;
  } catch (error) {
    driver.kill();
    throw new Error(`${error.message}\n${driverLog}`);
  }
  const call = (method, path, body) => request(base, method, `/session/${sessionId}${path}`, body);
  const element = (ref) => (typeof ref === 'string' ? ref : ref[ELEMENT]);

  const session = {
    id: sessionId,
    window: () => sessionWindow(session),
    driver,
    navigate: (url) => call('POST', '/url', { url }),
    url: () => call('GET', '/url'),
    title: () => call('GET', '/title'),
    execute: (script, ...args) => call('POST', '/execute/sync', { script, args }),
    executeAsync: (script, ...args) => call('POST', '/execute/async', { script, args }),
    async waitFor(script, { timeoutMs: limit = 10000, intervalMs = 100 } = {}, ...args) {
      const end = Date.now() + limit;
      let lastError = null;
      for (;;) {
        try {
          const value = await session.execute(script, ...args);
          if (value) return value;
          lastError = null;
        } catch (error) {
          // Without load waits a poll can land while a document is going away: poll again.
          if (pageLoadStrategy !== 'none') throw error;
          lastError = error;
        }
        if (Date.now() > end) throw new Error(`timed out waiting for: ${script}${lastError ? ` (${lastError.message})` : ''}`);
        await sleep(intervalMs);
      }
    },
    find: async (css) => (await call('POST', '/element', { using: 'css selector', value: css }))[ELEMENT],
    findAll: async (css) => (await call('POST', '/elements', { using: 'css selector', value: css })).map((e) => e[ELEMENT]),
    click: (ref) => (x11Input ? clickThroughX(session, ref) : call('POST', `/element/${element(ref)}/click`, {})),
    sendKeys: (ref, text) =>
      (x11Input ? typeThroughX(session, ref, text) : call('POST', `/element/${element(ref)}/value`, { text })),
    clear: (ref) => call('POST', `/element/${element(ref)}/clear`, {}),
    text: (ref) => call('GET', `/element/${element(ref)}/text`),
    alertText: () => call('GET', '/alert/text'),
    acceptAlert: () => call('POST', '/alert/accept', {}),
    dismissAlert: () => call('POST', '/alert/dismiss', {}),
    screenshot: async () => Buffer.from(await call('GET', '/screenshot'), 'base64'),
    shellPid: () => childrenOf(driver.pid)[0],
    log: () => driverLog,
    async close() {
      try {
        await call('DELETE', '');
      } finally {
        driver.kill();
        await new Promise((resolve) => (driver.exitCode !== null ? resolve() : driver.once('exit', resolve)));
        // A helper the shell started (a session bus, say) may still hold the pipe.
        driver.stderr.destroy();
      }
    },
  };
  return session;
}
