// The service behind the shipped nginx site, over TLS from a test certificate authority: the
// pinned client works through it, and the per-client sign-in throttle counts the address nginx
// saw, whatever X-Forwarded-For a client sends.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { createClient } from '@supabase/supabase-js';
import nodeFetch from '@supabase/node-fetch';

import { KEY } from '../support/backend.mjs';
import { startService } from './lib.mjs';
import { startProxy } from './nginx.mjs';

// nginx reaches the service from this address; clients come from others.
const PROXY_ADDRESS = '127.0.0.5';
// A second trusted hop in front of nginx, standing in for another computer: every address of this
// machine counts as one client, so a client that differs must come through a proxy that says so.
const OUTER_PROXY_ADDRESS = '127.0.0.6';
const ATTEMPTS = 3;

let service;
let proxy;

before(async () => {
  service = await startService(['--trusted-proxy', PROXY_ADDRESS, '--trusted-proxy', OUTER_PROXY_ADDRESS, '--client-password-attempts', String(ATTEMPTS)]);
  proxy = await startProxy([service.port], { proxyAddress: PROXY_ADDRESS });
  // The plain port only sends browsers on to TLS.
  const plain = await fetch(`${proxy.plainBase}/rest/v1/rosters`, { redirect: 'manual' });
  assert.equal(plain.status, 301);
});

after(async () => {
  await proxy?.stop();
  await service?.stop();
});

test('the pinned client signs up, signs in and writes over https through nginx', async () => {
  const agent = new https.Agent({ ca: proxy.ca });
  const client = createClient(proxy.base, KEY, {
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
  const failedSignIn = (localAddress, forged) => proxy.request('POST', '/auth/v1/token?grant_type=password', {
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
