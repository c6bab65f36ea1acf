// The real shell and the service over https: the computer's settings name the service by host
// name behind the shipped nginx site, whose certificate comes from a test certificate authority
// that only this test's shell trusts (SLATEWISE_TEST_CA_FILE, a test-build setting). A certificate
// the authority did not sign for that name is refused: the window says the service cannot be
// reached, and no request leaves the shell.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import { join } from 'node:path';

import { createTeacher, KEY } from '../support/backend.mjs';
import { startSession } from '../support/webdriver.mjs';
import { freshHome, saveSessionPicture } from '../support/x11.mjs';
import { startProxy } from '../backend/nginx.mjs';

const artifacts = process.env.SLATEWISE_TEST_ARTIFACTS;
const platform = process.env.SLATEWISE_TEST_PLATFORM;
// A host name, not an address; GLib resolves every *.localhost name to this computer.
const NAME = 'slatewise.localhost';
const UNREACHABLE = "Cannot reach the school's service. Check the network and try again.";

let proxy;
let files;

before(async () => {
  proxy = await startProxy([Number(process.env.SLATEWISE_TEST_BACKEND_PORT)], { proxyAddress: '127.0.0.1', names: [NAME] });
  files = mkdtempSync(join(os.tmpdir(), 'slatewise-tls-shell-'));
  writeFileSync(join(files, 'ca.pem'), proxy.ca);
  // An authority of its own that signed nothing the proxy shows.
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=Another test CA',
    '-keyout', join(files, 'other.key'), '-out', join(files, 'other.pem')], { stdio: ['ignore', 'ignore', 'pipe'] });
});

after(async () => {
  await proxy?.stop();
  if (files) rmSync(files, { recursive: true, force: true });
});

async function withShell(t, serviceUrl, caFile) {
  const home = freshHome();
  t.after(home.remove);
  const settings = join(home.env.HOME, 'backend.conf');
  writeFileSync(settings, `service_url = ${serviceUrl}\npublishable_key = ${KEY}\n`);
  const s = await startSession({
    env: { ...home.env, SLATEWISE_TEST_BACKEND_SETTINGS: settings, SLATEWISE_TEST_CA_FILE: caFile },
  });
  t.after(() => s.close().catch(() => {}));
  await s.waitFor('return document.readyState === "complete"');
  return s;
}

async function type(s, id, text) {
  const field = await s.find(`#${id}`);
  await s.clear(field);
  await s.sendKeys(field, text);
  await s.waitFor('return document.getElementById(arguments[0]).value === arguments[1]', { timeoutMs: 15000 }, id, text);
}

async function signIn(s, teacher) {
  await type(s, 'email', teacher.email);
  await type(s, 'password', teacher.password);
  await s.click(await s.find('#auth-btn'));
}

async function picture(s, name) {
  if (!artifacts) return;
  await saveSessionPicture(s, join(artifacts, `${name}-${platform}.png`));
}

test('a teacher signs in and the dashboard loads over https from the service the settings name', async (t) => {
  const teacher = await createTeacher('tls');
  const url = `https://${NAME}:${proxy.port}`;
  const s = await withShell(t, url, join(files, 'ca.pem'));
  const before = proxy.requests().length;
  await signIn(s, teacher);
  await s.waitFor('return location.pathname === "/dashboard.html" && document.readyState === "complete"', { timeoutMs: 20000 });
  await s.waitFor('return document.getElementById("user-greeting").textContent === "Welcome, Test"'
    + ' && !document.querySelector("main").hasAttribute("aria-busy")', { timeoutMs: 20000 });
  const named = await s.executeAsync('import("./js/backend.js").then((m) => arguments[0](m.SUPABASE_URL))');
  assert.equal(named, url);
  // Sign-in, profile and cards all came through nginx's TLS port.
  const seen = proxy.requests().slice(before).join('\n');
  assert.match(seen, /"POST \/auth\/v1\/token\?grant_type=password [^"]*" 200 /);
  assert.match(seen, /"GET \/rest\/v1\/[^"]*" 200 /);
  await picture(s, 'tls-dashboard');
});

test('a certificate the test authority did not sign for that name: the window says so, and nothing is sent', async (t) => {
  const cases = [
    { why: 'another authority', url: `https://${NAME}:${proxy.port}`, ca: 'other.pem' },
    { why: 'another host name', url: `https://localhost:${proxy.port}`, ca: 'ca.pem' },
  ];
  const teacher = await createTeacher('tls-refused');
  for (const c of cases) {
    await t.test(c.why, async (t) => {
      const before = proxy.requests().length;
      const s = await withShell(t, c.url, join(files, c.ca));
      await s.waitFor('return document.getElementById("msg").textContent === arguments[0]', { timeoutMs: 20000 }, UNREACHABLE);
      await signIn(s, teacher);
      await s.waitFor('return document.getElementById("msg").textContent === arguments[0]', { timeoutMs: 20000 }, UNREACHABLE);
      assert.equal(await s.title(), 'Slatewise | Login');
      assert.deepEqual(proxy.requests().slice(before), [], 'a request got past the refused certificate');
      if (c.ca === 'other.pem') await picture(s, 'tls-refused');
    });
  }
});
