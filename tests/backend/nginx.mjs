// The shipped nginx site in front of service instances, over TLS from a test certificate
// authority of the test's own: its certificates, the site with this run's ports and folders, and
// requests from a chosen local address.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

import { freePort } from './lib.mjs';

const SITE = path.join(process.env.SLATEWISE_SOURCE_DIR, 'packaging/nginx/slatewise.conf');

// A certificate authority, and a server certificate it signed for the test's name, 127.0.0.1 and
// any other host `names`.
function makeCertificates(dir, names) {
  const openssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=Slatewise test CA',
    '-keyout', 'ca.key', '-out', 'ca.pem');
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=slatewise.school.test',
    '-keyout', 'server.key', '-out', 'server.csr');
  writeFileSync(path.join(dir, 'san.ext'), `subjectAltName=${['slatewise.school.test', ...names].map((name) => `DNS:${name}`).join(',')},IP:127.0.0.1\n`);
  openssl('x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '1',
    '-extfile', 'san.ext', '-out', 'server.pem');
  return readFileSync(path.join(dir, 'ca.pem'));
}

// The shipped site with this run's ports, certificate and folders; nothing else changed but the
// instances named and the proxy's own source address.
function siteFor(dir, servicePorts, tlsPort, plainPort, proxyAddress) {
  let site = readFileSync(SITE, 'utf8');
  const replace = (from, to) => {
    assert.ok(site.includes(from), `the shipped site no longer holds: ${from}`);
    site = site.replace(from, to);
  };
  replace('server 127.0.0.1:54321;', servicePorts.map((port) => `server 127.0.0.1:${port};`).join('\n    '));
  replace('listen 443 ssl http2;', `listen 127.0.0.1:${tlsPort} ssl http2;`);
  replace('listen [::]:443 ssl http2;', '');
  replace('listen 80;', `listen 127.0.0.1:${plainPort};`);
  replace('listen [::]:80;', '');
  replace('/etc/ssl/certs/slatewise.pem', path.join(dir, 'server.pem'));
  replace('/etc/ssl/private/slatewise.key', path.join(dir, 'server.key'));
  replace('proxy_pass http://slatewise_service;', `proxy_pass http://slatewise_service;\n        proxy_bind ${proxyAddress};`);
  return site;
}

/**
 * Starts nginx with the shipped site in front of the services on `servicePorts`, reaching them
 * from `proxyAddress`, with a certificate for 127.0.0.1 and the host `names`. Resolves {base,
 * plainBase, port, ca, request(method, route, options), requests(), stop()}; requests() is what
 * reached nginx, one access log line each.
 */
export async function startProxy(servicePorts, { proxyAddress, names = [] }) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'slatewise-tls-'));
  const ca = makeCertificates(dir, names);
  const [tlsPort, plainPort] = [await freePort(), await freePort()];
  writeFileSync(path.join(dir, 'site.conf'), siteFor(dir, servicePorts, tlsPort, plainPort, proxyAddress));
  writeFileSync(path.join(dir, 'nginx.conf'), `pid ${dir}/nginx.pid;
error_log ${dir}/error.log;
events {}
http {
  access_log ${dir}/access.log;
  client_body_temp_path ${dir}/body;
  proxy_temp_path ${dir}/proxy;
  fastcgi_temp_path ${dir}/fastcgi;
  uwsgi_temp_path ${dir}/uwsgi;
  scgi_temp_path ${dir}/scgi;
  include ${dir}/site.conf;
}
`);
  const nginx = spawn('nginx', ['-p', dir, '-c', path.join(dir, 'nginx.conf'), '-g', 'daemon off; master_process off;'],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  nginx.stderr.on('data', (chunk) => { log += chunk; });
  const base = `https://127.0.0.1:${tlsPort}`;

  // One request over TLS, from a chosen local address, with chosen headers.
  const request = (method, route, { url = base, localAddress = '127.0.0.1', headers = {}, body } = {}) =>
    new Promise((resolve, reject) => {
      const sent = https.request(new URL(route, url), { method, ca, localAddress, headers, agent: false }, (answer) => {
        let text = '';
        answer.on('data', (chunk) => { text += chunk; });
        answer.on('end', () => resolve({ status: answer.statusCode, text, headers: answer.headers }));
      });
      sent.on('error', reject);
      sent.end(body);
    });

  const stop = async () => {
    if (nginx.exitCode === null) {
      const ended = new Promise((resolve) => nginx.on('exit', resolve));
      nginx.kill('SIGQUIT');
      await ended;
    }
    rmSync(dir, { recursive: true, force: true });
  };

  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      await request('GET', '/health');
      break;
    } catch (error) {
      if (nginx.exitCode !== null || Date.now() > deadline) {
        await stop();
        throw new Error(`nginx did not come up: ${log}\n${error}`);
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
  const accessLog = path.join(dir, 'access.log');
  const requests = () => (existsSync(accessLog) ? readFileSync(accessLog, 'utf8').split('\n').filter(Boolean) : []);
  return { base, plainBase: `http://127.0.0.1:${plainPort}`, port: tlsPort, ca, request, requests, stop };
}
