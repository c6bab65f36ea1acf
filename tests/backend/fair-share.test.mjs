// One account cannot slow the others down: each caller gets its share of the database workers,
// work for a client that has hung up is dropped before it runs, the queue is bounded (503 with
// Retry-After past it), and the loopback addresses count as one client for the per-client limits.
// On services of their own with few workers and a short statement time-out.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { KEY } from '../support/backend.mjs';
import { startService } from './lib.mjs';

let service;
let admin; // account A: the one with slow requests
let teacher; // account B

// like '%aaa...ab': at every position of every roster the long run of a's is compared again, until
// the statement time-out (2 s) cancels it.
const SLOW = `/rest/v1/rosters?select=class_id&student_names=like.%25${'a'.repeat(15900)}b`;

before(async () => {
  service = await startService(['--threads', '2', '--workers-per-caller', '1', '--max-queued-requests', '16'],
    { SLATEWISE_BACKEND_STATEMENT_TIMEOUT_MS: '2000' });
  service.createAdmin('admin@slatewise.test', 'fair-admin-password');
  const a = service.client();
  const signedIn = await a.auth.signInWithPassword({ email: 'admin@slatewise.test', password: 'fair-admin-password' });
  assert.equal(signedIn.error, null);
  admin = signedIn.data.session;
  const rows = Array.from({ length: 16 }, (_, i) => ({ class_id: `slow-${i}`, student_names: 'a'.repeat(50000) }));
  assert.equal((await a.from('rosters').upsert(rows)).error, null);
  const b = service.client();
  const signedUp = await b.auth.signUp({ email: 'b@school.test', password: 'b-password-long', options: { data: { first_name: 'B', last_name: '' } } });
  assert.equal(signedUp.error, null);
  teacher = signedUp.data.session;
});

after(async () => {
  await service?.stop();
});

/** A request on a connection of its own; resolves {status, headers, text}. */
function call(path, { token, method = 'GET', body, localAddress, port = service.port } = {}) {
  return new Promise((resolve, reject) => {
    const headers = { apikey: KEY, ...(token ? { Authorization: `Bearer ${token}` } : {}) };
    if (body) headers['Content-Type'] = 'application/json';
    const req = http.request({ host: '127.0.0.1', port, path, method, headers, agent: false, localAddress }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => { text += chunk; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

/** Sends a request on a raw socket and hangs up as soon as it is written. */
function sendAndHangUp(path, token, body, port = service.port) {
  const lines = [`POST ${path} HTTP/1.1`, `Host: 127.0.0.1:${port}`, `apikey: ${KEY}`, `Authorization: Bearer ${token}`,
    'Content-Type: application/json', `Content-Length: ${Buffer.byteLength(body)}`, '', body];
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port }, () => socket.end(lines.join('\r\n'), () => { socket.destroy(); resolve(); }));
    socket.on('error', resolve);
  });
}

const started = () => new Promise((resolve) => setTimeout(resolve, 300));

test("another account's read is answered while one account's slow requests wait their turn", async () => {
  const events = [];
  const slow = Array.from({ length: 4 }, () => call(SLOW, { token: admin.access_token }).then((answer) => { events.push('A'); return answer; }));
  await started();
  const read = await call(`/rest/v1/profiles?select=id&id=eq.${teacher.user.id}`, { token: teacher.access_token });
  events.push('B');
  assert.equal(read.status, 200, read.text);
  const answers = await Promise.all(slow);
  assert.equal(events[0], 'B', `B's read waited for A's slow requests: ${events.join(' ')}`);
  assert.ok(answers.every((answer) => answer.status === 503), 'each slow request ran into the time-out');
});

test('requests whose client hung up are dropped before they run', async () => {
  // A's slow read holds A's worker; three votes sent behind it are hung up on at once.
  const slow = call(SLOW, { token: admin.access_token });
  await started();
  for (let i = 0; i < 3; i++) {
    await sendAndHangUp('/rest/v1/class_moods', admin.access_token, JSON.stringify({ class_id: 'gone', good_votes: 1 }));
  }
  const kept = call('/rest/v1/class_moods?select=class_id&class_id=eq.gone', { token: admin.access_token });
  await slow;
  const answer = await kept;
  assert.equal(answer.status, 200, answer.text);
  assert.deepEqual(JSON.parse(answer.text), [], 'votes of clients that had gone were stored');
});

test('a request whose client hung up while queued gives its place back at once', async () => {
  // Three workers, one per account at once, a queue of two places (one per caller).
  const small = await startService(['--threads', '3', '--workers-per-caller', '1', '--max-queued-requests', '2'],
    { SLATEWISE_BACKEND_STATEMENT_TIMEOUT_MS: '4000' });
  try {
    small.createAdmin('admin@slatewise.test', 'queue-admin-password');
    const admin = small.client();
    const a = (await admin.auth.signInWithPassword({ email: 'admin@slatewise.test', password: 'queue-admin-password' })).data.session;
    const rows = Array.from({ length: 16 }, (_, i) => ({ class_id: `slow-${i}`, student_names: 'a'.repeat(50000) }));
    assert.equal((await admin.from('rosters').upsert(rows)).error, null);
    const accounts = [];
    for (const name of ['c', 'b']) {
      const client = small.client();
      const { data, error } = await client.auth.signUp({ email: `${name}@school.test`, password: `${name}-password-long` });
      assert.equal(error, null);
      accounts.push(data.session);
    }
    const [c, b] = accounts;
    const port = small.port;
    // A's and C's slow reads hold a worker each (the third stays free for others); a vote of each
    // waits behind them, filling the queue, and is hung up on.
    let slowDone = false;
    const slow = Promise.all([a, c].map((who) => call(SLOW, { token: who.access_token, port }).then((answer) => {
      slowDone = true;
      return answer;
    })));
    await started();
    for (const who of [a, c]) {
      await sendAndHangUp('/rest/v1/class_moods', who.access_token, JSON.stringify({ class_id: 'gone-queued', good_votes: 1 }), port);
    }
    // B's read gets a place, and the free worker, as soon as the service has seen the hang-ups:
    // it is answered while the slow reads still run. Kept by the hung-up requests, the places
    // would come back only when the slow reads end.
    let read;
    for (;;) {
      read = await call(`/rest/v1/profiles?select=id&id=eq.${b.user.id}`, { token: b.access_token, port });
      if (read.status !== 503 || slowDone) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.equal(read.status, 200, read.text);
    assert.ok(!slowDone, 'the hung-up requests held their queue places until the slow reads ended');
    assert.ok((await slow).every((answer) => answer.status === 503), 'each slow read ran into the time-out');
    const votes = await call('/rest/v1/class_moods?select=class_id&class_id=eq.gone-queued', { token: a.access_token, port });
    assert.deepEqual(JSON.parse(votes.text), [], 'a vote whose client had gone was stored');
  } finally {
    await small.stop();
  }
});

test('past the queue bound a request is answered 503 with Retry-After', async () => {
  const answers = await Promise.all(Array.from({ length: 12 }, () => call(SLOW, { token: admin.access_token })));
  const busy = answers.filter((answer) => answer.status === 503 && answer.headers['retry-after']);
  assert.ok(busy.length > 0, `no request was refused: ${answers.map((a) => a.status).join(' ')}`);
  assert.equal(busy[0].headers['retry-after'], '1');
  assert.match(JSON.parse(busy[0].text).message, /busy/);
  // The service is well again once the queue has drained.
  const health = await call('/health');
  assert.equal(health.status, 200);
});

test('every loopback address is one client for the sign-up limit', async () => {
  const limited = await startService(['--signups-per-hour', '2']);
  try {
    const signUp = (n, localAddress) => new Promise((resolve, reject) => {
      const body = JSON.stringify({ email: `l${n}@school.test`, password: 'loop-password-long' });
      const req = http.request({ host: '127.0.0.1', port: limited.port, path: '/auth/v1/signup', method: 'POST', localAddress, agent: false,
        headers: { apikey: KEY, 'Content-Type': 'application/json' } }, (res) => { res.resume(); res.on('end', () => resolve(res.statusCode)); });
      req.on('error', reject);
      req.end(body);
    });
    const statuses = [await signUp(1, '127.0.0.60'), await signUp(2, '127.0.0.60'), await signUp(3, '127.0.0.61'), await signUp(4, '127.0.0.1')];
    assert.deepEqual(statuses, [200, 200, 429, 429]);
  } finally {
    await limited.stop();
  }
});

test("one client's crowd of sign-ins neither fills the hashing queue nor goes before another client's sign-in", async () => {
  // Behind a trusted proxy each forwarded address is a client of its own.
  const proxied = await startService(['--trusted-proxy', '127.0.0.1']);
  try {
    for (const name of ['crowd', 'other']) {
      const { error } = await proxied.client().auth.signUp({ email: `${name}@school.test`, password: `${name}-password-long` });
      assert.equal(error, null);
    }
    const signIn = (name, address) => new Promise((resolve, reject) => {
      const req = http.request({ host: '127.0.0.1', port: proxied.port, path: '/auth/v1/token?grant_type=password', method: 'POST', agent: false,
        headers: { apikey: KEY, 'Content-Type': 'application/json', 'X-Forwarded-For': address } }, (res) => {
        res.resume();
        res.on('end', () => resolve({ status: res.statusCode, retryAfter: res.headers['retry-after'] }));
      });
      req.on('error', reject);
      req.end(JSON.stringify({ email: `${name}@school.test`, password: `${name}-password-long` }));
    });
    // More sign-ins from one address than the hashing queue holds for everyone (64).
    const events = [];
    const crowd = Array.from({ length: 70 }, () => signIn('crowd', '10.1.0.1').then((answer) => {
      events.push(answer.status === 200 ? 'A' : 'refused');
      return answer;
    }));
    // Once the first answer is back the crowd's requests are queued (or refused).
    await Promise.race(crowd);
    const other = await signIn('other', '10.2.0.2');
    events.push('B');
    const answers = await Promise.all(crowd);
    assert.equal(other.status, 200, 'the other client was refused while the crowd waited');
    const refused = answers.filter((answer) => answer.status === 503);
    assert.ok(refused.length > 0, 'the crowd took every waiting place');
    assert.ok(refused.every((answer) => answer.retryAfter === '1'));
    const served = answers.filter((answer) => answer.status === 200).length;
    const servedAfter = events.slice(events.indexOf('B')).filter((event) => event === 'A').length;
    // The other client's sign-in waited for a job under way, not for the crowd's queue.
    assert.ok(servedAfter >= served / 2, `B waited behind the crowd: ${served - servedAfter} of ${served} first (${events.join(' ')})`);
  } finally {
    await proxied.stop();
  }
});
