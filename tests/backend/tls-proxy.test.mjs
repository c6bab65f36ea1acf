// The service behind the shipped nginx site, over TLS from a test certificate authority: the
// pinned client works through it, and the per-client sign-in throttle counts the address nginx
// saw, whatever X-Forwarded-For a client sends.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { createClient } from '@supabase/supabase-js';
import nodeFetch from '@supabase/node-fetch';

import { KEY } from '../support/backend.mjs';
import { freePort, startService } from './lib.mjs';

const SITE = path.join(process.env.SLATEWISE_SOURCE_DIR, 'packaging/nginx/slatewise.conf');
// nginx reaches the service from this address; clients come from others.
const PROXY_ADDRESS = '127.0.0.5';
// A second trusted hop in front of nginx, standing in for another computer: every address of this
// machine counts as one client, so a client that differs must come through a proxy that says so.
const OUTER_PROXY_ADDRESS = '127.0.0.6';
const ATTEMPTS = 3;

let dir;
let service;
let nginx;
let base;
let ca;

function openssl(...args) {
  execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
}

// A certificate authority of the test's own, and a server certificate it signed.
function makeCertificates() {
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=Slatewise test CA',
    '-keyout', 'ca.key', '-out', 'ca.pem');
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=slatewise.school.test',
    '-keyout', 'server.key', '-out', 'server.csr');
  writeFileSync(path.join(dir, 'san.ext'), 'subjectAltName=DNS:slatewise.school.test,IP:127.0.0.1\n');
  openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '1',
    '-extfile', 'san.ext', '-out', 'server.pem');
  return readFileSync(path.join(dir, 'ca.pem'));
}

// The shipped site with this run's ports, certificate and folders; nothing else changed but the
// proxy's own source address.
function siteFor(servicePort, tlsPort, plainPort) {
  let site = readFileSync(SITE, 'utf8');
  const replace = (from, to) => {
    assert.ok(site.includes(from), `the shipped site no longer holds: ${from}`);
    site = site.replace(from, to);
  };
  replace('server 127.0.0.1:54321;', `server 127.0.0.1:${servicePort};`);
  replace('listen 443 ssl http2;', `listen 127.0.0.1:${tlsPort} ssl http2;`);
  replace('listen [::]:443 ssl http2;', '');
  replace('listen 80;', `listen 127.0.0.1:${plainPort};`);
  replace('listen [::]:80;', '');
  replace('/etc/ssl/certs/slatewise.pem', path.join(dir, 'server.pem'));
  replace('/etc/ssl/private/slatewise.key', path.join(dir, 'server.key'));
  replace('proxy_pass http://slatewise_service;', `proxy_pass http://slatewise_service;\n        proxy_bind ${PROXY_ADDRESS};`);
  return site;
}

async function waitForPort(url) {
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      await request('GET', '/health', { url });
      return;
    } catch (error) {
      if (nginx.exitCode !== null || Date.now() > deadline) throw new Error(`nginx did not come up: ${nginx.log}\n${error}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
}

// One request over TLS, from a chosen local address, with chosen headers.
function request(method, route, { url = base, localAddress = '127.0.0.1', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const sent = https.request(new URL(route, url), { method, ca, localAddress, headers, agent: false }, (answer) => {
      let text = '';
      answer.on('data', (chunk) => { text += chunk; });
      answer.on('end', () => resolve({ status: answer.statusCode, text }));
    });
    sent.on('error', reject);
    sent.end(body);
  });
}

before(async () => {
  dir = mkdtempSync(path.join(os.tmpdir(), 'slatewise-tls-'));
  ca = makeCertificates();
  service = await startService(['--trusted-proxy', PROXY_ADDRESS, '--trusted-proxy', OUTER_PROXY_ADDRESS, '--client-password-attempts', String(ATTEMPTS)]);
  const [tlsPort, plainPort] = [await freePort(), await freePort()];
  writeFileSync(path.join(dir, 'site.conf'), siteFor(service.port, tlsPort, plainPort));
  writeFileSync(path.join(dir, 'nginx.conf'), `pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events {}
http {
  access_log off;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  include ${dir}/site.conf;
}
`);
  nginx = spawn('nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-g', 'daemon off; master_process off;'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  nginx.log = '';
  nginx.stderr.on('data', (chunk) => { nginx.log += chunk; });
  base = `https://127.0.0.1:${tlsPort}`;
  await waitForPort(base);
  // The plain port only sends browsers on to TLS.
  const plain = await fetch(`http://127.0.0.1:${plainPort}/rest/v1/rosters`, { redirect: 'manual' });
  assert.equal(plain.status, 301);
});

after(async () => {
  if (nginx && nginx.exitCode === null) {
    const ended = new Promise((resolve) => nginx.on('exit', resolve));
    nginx.kill('SIGQUIT');
    await ended;
  }
  await service?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('the pinned client signs up, signs in and writes over https through nginx', async () => {
  const agent = new https.Agent({ ca });
  const client = createClient(base, KEY, {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    global: { fetch: (url, init) => nodeFetch(url, { ...init, agent }) },
  });
  const email = `tls-${Date.now()}@school.test`;
  const signUp = await client.auth.signUp({ email, password: 'a-long-enough-password', options: { data: { first_name: 'Tia' } } });
  assert.equal(signUp.error, null);
  const signIn = await client.auth.signInWithPassword({ email, password: 'a-long-enough-password' });
  assert.equal(signIn.error, null);
  const note = await client.from('teacher_notes').upsert({ id: 1, note_text: 'over TLS' }).select('note_text');
  assert.equal(note.error, null);
  assert.deepEqual(note.data, [{ note_text: 'over TLS' }]);
  const { data: user } = await client.auth.getUser();
  assert.equal(user.user.email, email);
});

test('the sign-in throttle counts the client nginx saw, not the address a client claims', async () => {
  const failedSignIn = (localAddress, forged) => request('POST', '/auth/v1/token?grant_type=password', {
    localAddress,
    headers: { apikey: KEY, 'content-type': 'application/json', ...(forged ? { 'x-forwarded-for': forged } : {}) },
    // Each attempt names another account, so only the per-client count can refuse it.
    body: JSON.stringify({ email: `nobody-${Math.random()}@school.test`, password: 'wrong-password' }),
  });
  for (let i = 0; i < ATTEMPTS; i++) {
    const answer = await failedSignIn('127.0.0.1', `198.51.100.${i + 1}`);
    assert.equal(answer.status, 400, answer.text);
  }
  const refused = await failedSignIn('127.0.0.1', '198.51.100.99');
  assert.equal(refused.status, 429, 'a new forged address escaped the throttle');
  // Another computer behind the same proxy is counted apart.
  const other = await failedSignIn(OUTER_PROXY_ADDRESS, '198.51.100.200');
  assert.equal(other.status, 400, 'the proxy was counted as the client');
  // Straight to the service, past the proxy, the header is the client's own words: ignored.
  const direct = await fetch(`${service.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: KEY, 'content-type': 'application/json', 'x-forwarded-for': '203.0.113.9' },
    body: JSON.stringify({ email: 'nobody-direct@school.test', password: 'wrong-password' }),
  });
  assert.equal(direct.status, 429, 'a client that went round the proxy chose the address it is counted as');
});
