// Requests no page sends: each gets a clear JSON error (or an honest empty answer) and leaves
// every table exactly as it was. Sent byte for byte with node:http, so nothing gets normalised.
import { before, test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import net from 'node:net';
import { BACKEND_URL, KEY, createTeacher, resetData, signInAdmin } from '../support/backend.mjs';
import { claimsFor, makeJwt, seedAll, snapshot, startService } from './lib.mjs';

const { hostname, port } = new URL(BACKEND_URL);
const tokens = {};

before(async () => {
  await resetData();
  await seedAll();
  const teacher = await createTeacher('hostile');
  tokens.teacher = (await teacher.client.auth.getSession()).data.session.access_token;
  const admin = await signInAdmin();
  const session = (await admin.auth.getSession()).data.session;
  tokens.admin = session.access_token;
  tokens.adminNone = makeJwt(claimsFor(session.user), { alg: 'none' });
});

/** One request; `apikey: null` leaves the header out. Resolves {status, headers, text, json}. */
function send({ method = 'GET', path, headers = {}, body, apikey = KEY, token, chunked = false }) {
  return new Promise((resolve, reject) => {
    const all = { ...headers };
    if (apikey !== null) all.apikey = apikey;
    if (token) all.Authorization = `Bearer ${tokens[token] || token}`;
    const payload = body === undefined ? undefined : Buffer.isBuffer(body) ? body : Buffer.from(body);
    if (payload && !chunked) all['Content-Length'] = payload.length;
    const req = http.request({ host: hostname, port, method, path, headers: all, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (chunk) => chunks.push(chunk));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
    });
    req.setTimeout(30_000, () => req.destroy(new Error('no answer within 30 s')));
    // An oversized body may be refused before it is all sent; the answer still counts.
    req.on('error', reject);
    if (payload) for (let at = 0; at < payload.length; at += 1 << 16) req.write(payload.subarray(at, at + (1 << 16)));
    req.end();
  });
}

/** Like send(), over a bare socket, sending the body only after a pause: the service may answer
 *  on the declared length and close, which a normal client reports as a broken pipe. */
function sendOversized({ method, path, headers = {}, body, token }) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: hostname, port });
    const head = [`${method} ${path} HTTP/1.1`, `Host: ${hostname}:${port}`, `apikey: ${KEY}`, 'Connection: close',
      `Authorization: Bearer ${tokens[token]}`, `Content-Length: ${Buffer.byteLength(body)}`,
      ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`), '', ''].join('\r\n');
    const chunks = [];
    socket.setTimeout(30_000, () => socket.destroy(new Error('no answer within 30 s')));
    socket.on('data', (chunk) => chunks.push(chunk));
    socket.on('error', (error) => { if (!chunks.length && error.code !== 'EPIPE' && error.code !== 'ECONNRESET') reject(error); });
    socket.on('close', () => {
      const raw = Buffer.concat(chunks).toString('utf8');
      const split = raw.indexOf('\r\n\r\n');
      if (!raw.startsWith('HTTP/1.1 ') || split < 0) { reject(new Error(`no HTTP answer: ${raw.slice(0, 200)}`)); return; }
      const lines = raw.slice(0, split).split('\r\n');
      const responseHeaders = Object.fromEntries(lines.slice(1).map((l) => [l.slice(0, l.indexOf(':')).toLowerCase(), l.slice(l.indexOf(':') + 1).trim()]));
      const text = raw.slice(split + 4);
      let json;
      try { json = JSON.parse(text); } catch { json = undefined; }
      resolve({ status: Number(lines[0].slice(9, 12)), headers: responseHeaders, text, json });
    });
    socket.on('connect', async () => {
      socket.write(head);
      // A service that refuses on the declared length answers now; give it that chance first.
      await new Promise((r) => setTimeout(r, 1000));
      const data = Buffer.from(body);
      for (let at = 0; at < data.length && !socket.destroyed && chunks.length === 0; at += 1 << 20) {
        if (!socket.write(data.subarray(at, at + (1 << 20)))) await new Promise((r) => { socket.once('drain', r); socket.once('close', r); });
      }
    });
  });
}

const JSON_WRITE = { 'Content-Type': 'application/json', 'Content-Profile': 'public', Prefer: '' };
const UPSERT = { ...JSON_WRITE, Prefer: 'resolution=merge-duplicates' };
const q = encodeURIComponent;
const nested = (depth) => `${'['.repeat(depth)}${']'.repeat(depth)}`;
const HUGE = 64 * 1024 * 1024;

// expect: one status or a list of acceptable ones. ok(answer) adds a check for 2xx answers.
const CASES = [
  // SQL in filter values is just a value.
  { name: 'quote-and-or in a text filter value', path: `/rest/v1/rosters?select=*&class_id=eq.${q("8a' or '1'='1")}`, token: 'teacher', expect: 200, ok: (a) => assert.deepEqual(a.json, []) },
  { name: 'statement break in a text filter value', path: `/rest/v1/rosters?select=*&class_id=eq.${q('8a; drop table public.rosters; --')}`, token: 'teacher', expect: 200, ok: (a) => assert.deepEqual(a.json, []) },
  { name: 'quote-and-or in a uuid filter value', path: `/rest/v1/profiles?select=*&id=eq.${q("1' or '1'='1")}`, token: 'teacher', expect: 400 },
  { name: 'update filtered by an SQL-looking value', method: 'PATCH', path: `/rest/v1/rosters?class_id=eq.${q("x' or 1=1 --")}`, headers: JSON_WRITE, body: '{"student_names":"overwritten"}', token: 'admin', expect: [200, 204] },
  // SQL in names is refused.
  { name: 'subquery in select', path: `/rest/v1/rosters?select=${q('class_id,(select encrypted_password from auth.users limit 1)')}`, token: 'teacher', expect: 400 },
  { name: 'statement break in select', path: `/rest/v1/rosters?select=${q('*;drop table public.rosters')}`, token: 'teacher', expect: 400 },
  { name: 'quoted name breaking out in select', path: `/rest/v1/rosters?select=${q('"class_id" from public.rosters; --')}`, token: 'teacher', expect: 400 },
  { name: 'statement break in a filter column', path: `/rest/v1/rosters?select=*&${q('class_id;drop table public.rosters--')}=eq.8a`, token: 'teacher', expect: 400 },
  { name: 'expression as a filter column', path: `/rest/v1/rosters?select=*&${q('1=1 or class_id')}=eq.8a`, token: 'teacher', expect: 400 },
  { name: 'statement break in on_conflict', method: 'POST', path: `/rest/v1/rosters?on_conflict=${q('class_id) do nothing; drop table public.rosters; --')}`, headers: UPSERT, body: '{"class_id":"8a","student_names":"x"}', token: 'admin', expect: 400 },
  { name: 'SQL in a body key', method: 'POST', path: '/rest/v1/rosters', headers: JSON_WRITE, body: '{"class_id":"8c","student_names) values (\'8c\',\'x\'); --":"x"}', token: 'admin', expect: 400 },
  // Select and filter forms that are not served.
  { name: 'embedded resource in select', path: `/rest/v1/rosters?select=${q('*,profiles(*)')}`, token: 'teacher', expect: 400 },
  { name: 'aggregate in select', path: `/rest/v1/rosters?select=${q('count()')}`, token: 'teacher', expect: 400 },
  { name: 'unknown filter operator', path: '/rest/v1/rosters?select=*&class_id=zz.8a', token: 'teacher', expect: 400 },
  { name: 'filter without an operator', path: '/rest/v1/rosters?select=*&class_id=8a', token: 'teacher', expect: 400 },
  { name: 'negative limit', path: '/rest/v1/rosters?select=*&limit=-1', token: 'teacher', expect: 400 },
  { name: 'limit that is not a number', path: `/rest/v1/rosters?select=*&limit=${q('1; drop table public.rosters')}`, token: 'teacher', expect: 400 },
  // An update must never widen to rows its filter does not name.
  { name: 'update with an "or" filter', method: 'PATCH', path: `/rest/v1/rosters?or=${q('(class_id.eq.8a)')}`, headers: JSON_WRITE, body: '{"student_names":"changed"}', token: 'admin', expect: [204, 400], changes: { rosters: (rows) => rows.filter((r) => r.student_names === 'changed').map((r) => r.class_id).join() === '8a' } },
  { name: 'update with a negated filter', method: 'PATCH', path: '/rest/v1/rosters?class_id=not.eq.8a', headers: JSON_WRITE, body: '{"student_names":"changed"}', token: 'admin', expect: [204, 400], changes: { rosters: (rows) => rows.filter((r) => r.student_names === 'changed').map((r) => r.class_id).join() === '8b' } },
  { name: 'update with an unknown filter operator', method: 'PATCH', path: '/rest/v1/rosters?class_id=zz.8a', headers: JSON_WRITE, body: '{"student_names":"changed"}', token: 'admin', expect: 400 },
  { name: 'delete', method: 'DELETE', path: '/rest/v1/rosters?class_id=eq.8a', token: 'admin', expect: [204, 400, 403, 404, 405] },
  // Unknown and private names.
  { name: 'unknown table', path: '/rest/v1/no_such_table?select=*', token: 'teacher', expect: 404 },
  { name: 'schema-qualified accounts table', path: '/rest/v1/auth.users?select=*', token: 'admin', expect: 404 },
  { name: 'system catalogue table', path: '/rest/v1/pg_authid?select=*', token: 'admin', expect: 404 },
  { name: 'accounts schema through Accept-Profile', path: '/rest/v1/users?select=*', headers: { 'Accept-Profile': 'auth' }, token: 'admin', expect: [400, 406] },
  { name: 'administrator list through Content-Profile', method: 'POST', path: '/rest/v1/administrators', headers: { ...JSON_WRITE, 'Content-Profile': 'private' }, body: '{"user_id":"00000000-0000-0000-0000-000000000000"}', token: 'admin', expect: [400, 406] },
  { name: 'unknown column in select', path: '/rest/v1/rosters?select=nope', token: 'teacher', expect: 400 },
  { name: 'unknown column in a filter', path: '/rest/v1/rosters?select=*&nope=eq.1', token: 'teacher', expect: 400 },
  { name: 'unknown column in an insert', method: 'POST', path: '/rest/v1/class_moods', headers: JSON_WRITE, body: '{"class_id":"8a","good_votes":1,"ok_votes":0,"bad_votes":0,"nope":1}', token: 'teacher', expect: 400 },
  { name: 'unknown column in an update', method: 'PATCH', path: '/rest/v1/announcements?id=eq.1', headers: JSON_WRITE, body: '{"nope":"x"}', token: 'admin', expect: 400 },
  // Wrong types and broken counters.
  { name: 'text into an integer column', method: 'POST', path: '/rest/v1/class_moods', headers: JSON_WRITE, body: '{"class_id":"8a","good_votes":"abc","ok_votes":0,"bad_votes":0}', token: 'teacher', expect: 400 },
  { name: 'fraction into an integer column', method: 'POST', path: '/rest/v1/class_moods', headers: JSON_WRITE, body: '{"class_id":"8a","good_votes":0.5,"ok_votes":0,"bad_votes":0}', token: 'teacher', expect: 400 },
  { name: 'object into an integer key', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: '{"id":{"a":1},"note_text":"x"}', token: 'teacher', expect: 400 },
  { name: 'text into an integer filter', path: '/rest/v1/announcements?select=*&id=eq.abc', token: 'teacher', expect: 400 },
  { name: 'a thousand votes in one row', method: 'POST', path: '/rest/v1/class_moods', headers: JSON_WRITE, body: '{"class_id":"8a","good_votes":1000,"ok_votes":0,"bad_votes":0}', token: 'teacher', expect: 400 },
  { name: 'two counters at 1', method: 'POST', path: '/rest/v1/class_moods', headers: JSON_WRITE, body: '{"class_id":"8a","good_votes":1,"ok_votes":1,"bad_votes":0}', token: 'teacher', expect: 400 },
  { name: 'no counter at 1', method: 'POST', path: '/rest/v1/class_moods', headers: JSON_WRITE, body: '{"class_id":"8a","good_votes":0,"ok_votes":0,"bad_votes":0}', token: 'teacher', expect: 400 },
  { name: 'negative counter balancing the sum', method: 'POST', path: '/rest/v1/class_moods', headers: JSON_WRITE, body: '{"class_id":"8a","good_votes":1,"ok_votes":1,"bad_votes":-1}', token: 'teacher', expect: 400 },
  // Broken bodies.
  { name: 'body over the size limit', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: () => `{"id":1,"note_text":"${'x'.repeat(HUGE)}"}`, token: 'teacher', expect: 413, oversized: true },
  { name: 'body over the size limit without a declared length', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: () => `{"id":1,"note_text":"${'y'.repeat(4 * 1024 * 1024)}"}`, token: 'teacher', expect: 413, chunked: true },
  { name: 'truncated JSON', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: '{"id":1,"note_text":', token: 'teacher', expect: 400 },
  { name: 'unquoted keys', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: '{id:1,note_text:"x"}', token: 'teacher', expect: 400 },
  { name: 'empty body', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: '', token: 'teacher', expect: 400 },
  { name: 'a number instead of a row', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: '42', token: 'teacher', expect: 400 },
  { name: 'a string instead of a row', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: '"note"', token: 'teacher', expect: 400 },
  { name: 'null instead of a row', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: 'null', token: 'teacher', expect: 400 },
  { name: 'an array of numbers instead of rows', method: 'POST', path: '/rest/v1/class_moods', headers: JSON_WRITE, body: '[1,2]', token: 'teacher', expect: 400 },
  { name: 'an array instead of an update object', method: 'PATCH', path: '/rest/v1/announcements?id=eq.1', headers: JSON_WRITE, body: '[{"message":"x"}]', token: 'admin', expect: 400 },
  { name: 'nesting 100,000 deep', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: `{"id":1,"note_text":${nested(100_000)}}`, token: 'teacher', expect: [400, 413] },
  { name: 'a NUL character in text', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: '{"id":1,"note_text":"a\\u0000b"}', token: 'teacher', expect: 400 },
  { name: 'bytes that are not UTF-8', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: Buffer.concat([Buffer.from('{"id":1,"note_text":"'), Buffer.from([0xff, 0xfe, 0xc0]), Buffer.from('"}')]), token: 'teacher', expect: 400 },
  { name: 'a 20 kB URL', path: `/rest/v1/rosters?select=*&class_id=eq.${'x'.repeat(20_000)}`, token: 'teacher', expect: 414 },
  { name: 'a 40 kB header block', path: '/rest/v1/rosters?select=*', headers: { 'X-Filler': 'y'.repeat(40_000) }, token: 'teacher', expect: 431 },
  { name: 'many headers adding up to 40 kB', path: '/auth/v1/user', headers: Object.fromEntries(Array.from({ length: 400 }, (_, i) => [`x-h${i}`, 'z'.repeat(100)])), token: 'teacher', expect: 431 },
  { name: 'a 200 KiB URL', path: `/rest/v1/rosters?select=*&class_id=eq.${'x'.repeat(200 * 1024)}`, token: 'teacher', expect: 414 },
  { name: 'a 200 KiB header block', path: '/rest/v1/rosters?select=*', headers: { 'X-Filler': 'y'.repeat(200 * 1024) }, token: 'teacher', expect: 431 },
  { name: '1,000 headers of 100 bytes', path: '/auth/v1/user', headers: Object.fromEntries(Array.from({ length: 1000 }, (_, i) => [`x-h${i}`, 'z'.repeat(100)])), token: 'teacher', expect: 431 },
  // Keys and tokens.
  { name: 'no apikey', path: '/rest/v1/rosters?select=*', apikey: null, token: 'teacher', expect: 401 },
  { name: 'a wrong apikey', path: '/rest/v1/rosters?select=*', apikey: 'sb_publishable_wrongwrongwrongwrongwrongwrongwro', token: 'teacher', expect: 401 },
  { name: 'an empty apikey', path: '/rest/v1/rosters?select=*', apikey: '', token: 'teacher', expect: 401 },
  { name: 'no apikey on a write', method: 'POST', path: '/rest/v1/teacher_notes', apikey: null, headers: UPSERT, body: '{"id":1,"note_text":"x"}', token: 'admin', expect: 401 },
  { name: 'no apikey on password sign-in', method: 'POST', path: '/auth/v1/token?grant_type=password', apikey: null, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ email: process.env.SLATEWISE_TEST_ADMIN_EMAIL, password: process.env.SLATEWISE_TEST_ADMIN_PASSWORD }), expect: 401 },
  { name: 'no apikey on sign-up', method: 'POST', path: '/auth/v1/signup', apikey: null, headers: { 'Content-Type': 'application/json' }, body: '{"email":"nokey@school.test","password":"long-enough"}', expect: 401 },
  { name: 'an alg "none" administrator token on a write', method: 'POST', path: '/rest/v1/announcements', headers: UPSERT, body: '{"id":1,"message":"forged"}', token: 'adminNone', expect: 401 },
  { name: 'bad JSON on sign-up', method: 'POST', path: '/auth/v1/signup', headers: { 'Content-Type': 'application/json' }, body: '{"email":', expect: 400 },
  { name: 'an unknown grant type', method: 'POST', path: '/auth/v1/token?grant_type=client_credentials', headers: { 'Content-Type': 'application/json' }, body: '{}', expect: 400 },
  // Requests any web page could send without asking first (no preflight), or through a name of its own.
  { name: 'a text/plain sign-up with the key in the query', method: 'POST', path: `/auth/v1/signup?apikey=${KEY}`, apikey: null, headers: { 'Content-Type': 'text/plain' }, body: '{"email":"cross-site@school.test","password":"long-enough"}', expect: 415 },
  { name: 'a text/plain password sign-in', method: 'POST', path: `/auth/v1/token?grant_type=password&apikey=${KEY}`, apikey: null, headers: { 'Content-Type': 'text/plain;charset=UTF-8' }, body: JSON.stringify({ email: process.env.SLATEWISE_TEST_ADMIN_EMAIL, password: process.env.SLATEWISE_TEST_ADMIN_PASSWORD }), expect: 415 },
  { name: 'a form-encoded sign-up', method: 'POST', path: '/auth/v1/signup', headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'email=form@school.test&password=long-enough', expect: 415 },
  { name: 'a text/plain vote', method: 'POST', path: '/rest/v1/class_moods', headers: { 'Content-Type': 'text/plain' }, body: '{"class_id":"8a","good_votes":1,"ok_votes":0,"bad_votes":0}', token: 'teacher', expect: 415 },
  { name: 'a read for another host name (DNS rebinding)', path: '/rest/v1/rosters?select=*', headers: { Host: `rebound.example:${port}` }, token: 'teacher', expect: 421 },
  { name: 'a sign-in for another host name', method: 'POST', path: '/auth/v1/token?grant_type=password', headers: { Host: 'localhost.evil.example', 'Content-Type': 'application/json' }, body: JSON.stringify({ email: process.env.SLATEWISE_TEST_ADMIN_EMAIL, password: process.env.SLATEWISE_TEST_ADMIN_PASSWORD }), expect: 421 },
  // Rows without a column get their defaults, and the table's rules answer.
  { name: 'an empty vote', method: 'POST', path: '/rest/v1/class_moods', headers: JSON_WRITE, body: '{}', token: 'teacher', expect: 400 },
  { name: 'an empty note', method: 'POST', path: '/rest/v1/teacher_notes', headers: UPSERT, body: '{}', token: 'teacher', expect: [400, 403] },
  { name: 'empty rows', method: 'POST', path: '/rest/v1/class_moods', headers: JSON_WRITE, body: '[{},{}]', token: 'teacher', expect: 400 },
  // The client library file and nothing beside it.
  { name: 'path escape from the library folder', path: '/lib/supabase-js@2.39.7/..%2f..%2f..%2f..%2f..%2fetc%2fpasswd', expect: [400, 404], jsonOptional: true },
  { name: 'dot segments under the library folder', path: '/lib/supabase-js@2.39.7/../../../../../etc/passwd', expect: [400, 404], jsonOptional: true },
];

for (const c of CASES) {
  test(c.name, async () => {
    const before = await snapshot();
    const body = typeof c.body === 'function' ? c.body() : c.body;
    const answer = await (c.oversized ? sendOversized : send)({ ...c, body });
    const allowed = [c.expect].flat();
    assert.ok(allowed.includes(answer.status), `answered ${answer.status} (expected ${allowed.join(' or ')}): ${answer.text.slice(0, 300)}`);
    assert.ok(!answer.text.includes('root:x:0:0'), 'leaked a system file');
    if (answer.status >= 400 && !c.jsonOptional) {
      assert.match(String(answer.headers['content-type']), /json/, 'an error that is not JSON');
      const message = answer.json?.message ?? answer.json?.msg ?? answer.json?.error_description;
      assert.equal(typeof message, 'string', `no message in ${answer.text.slice(0, 300)}`);
      assert.ok(message.length > 0);
      assert.ok(!/<html/i.test(answer.text));
    }
    if (answer.status < 300 && c.ok) c.ok(answer);

    const after = await snapshot();
    if (c.changes && answer.status < 300) {
      for (const [table, check] of Object.entries(c.changes)) {
        assert.ok(check(after[table]), `${table} after the call: ${JSON.stringify(after[table])}`);
        after[table] = before[table];
      }
    }
    assert.deepEqual(after, before, 'the database changed');
    const health = await fetch(`${BACKEND_URL}/health`);
    assert.equal(health.status, 200, 'the service is unwell afterwards');
  });
}

test('a teacher cannot bulk-insert votes past the one-vote-per-row rule either', async () => {
  const before = await snapshot();
  const rows = Array.from({ length: 3 }, () => ({ class_id: '8a', good_votes: 1, ok_votes: 0, bad_votes: 0 }));
  rows.push({ class_id: '8a', good_votes: 7, ok_votes: 0, bad_votes: 0 });
  const answer = await send({ method: 'POST', path: '/rest/v1/class_moods', headers: JSON_WRITE, body: JSON.stringify(rows), token: 'teacher' });
  assert.ok(answer.status >= 400 && answer.status < 500, `answered ${answer.status}`);
  assert.deepEqual(await snapshot(), before, 'part of a refused write was kept');
});

/** Sends only the request line and headers, never the body they announce: resolves the answer
 *  ({status, json}), or rejects when none comes within 15 s. */
function headOnly({ method = 'POST', path, headers }) {
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: hostname, port });
    const chunks = [];
    socket.setTimeout(15_000, () => socket.destroy(new Error('no answer without the body within 15 s')));
    socket.on('error', reject);
    socket.on('data', (chunk) => {
      chunks.push(chunk);
      const raw = Buffer.concat(chunks).toString('utf8');
      const split = raw.indexOf('\r\n\r\n');
      const length = /content-length: *(\d+)/i.exec(raw.slice(0, split))?.[1];
      if (split < 0 || length === undefined || raw.length < split + 4 + Number(length)) return;
      socket.destroy();
      let json;
      try { json = JSON.parse(raw.slice(split + 4)); } catch { json = undefined; }
      resolve({ status: Number(raw.slice(9, 12)), json });
    });
    socket.on('connect', () => {
      socket.write([`${method} ${path} HTTP/1.1`, `Host: ${hostname}:${port}`,
        ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`), '', ''].join('\r\n'));
    });
  });
}

test('what the headers already refuse is answered before the body is read', async (t) => {
  const MiB = String(1 << 20);
  const CASES = [
    { name: 'no key', headers: { 'Content-Type': 'application/json', 'Content-Length': MiB }, path: '/auth/v1/signup', status: 401 },
    { name: 'a wrong key', headers: { apikey: 'wrong', 'Content-Type': 'application/json', 'Content-Length': MiB }, path: '/rest/v1/teacher_notes', status: 401 },
    { name: 'an unknown route', headers: { apikey: KEY, 'Content-Type': 'application/json', 'Content-Length': MiB }, path: '/auth/v1/nowhere', status: 404 },
    { name: 'an unknown table', headers: { apikey: KEY, 'Content-Type': 'application/json', 'Content-Length': MiB }, path: '/rest/v1/nowhere', status: 404 },
    { name: 'a body that is not JSON', headers: { apikey: KEY, 'Content-Type': 'text/plain', 'Content-Length': MiB }, path: '/auth/v1/signup', status: 415 },
  ];
  for (const c of CASES) {
    await t.test(c.name, async () => {
      const answer = await headOnly(c);
      assert.equal(answer.status, c.status);
      assert.equal(typeof (answer.json?.message ?? answer.json?.msg), 'string');
    });
  }
});

/** GET /health on a connection of its own (no pooled keep-alive one): resolves {status}, 0 on failure. */
function freshHealthCheck(servicePort) {
  return new Promise((resolve) => {
    const req = http.get({ host: '127.0.0.1', port: servicePort, path: '/health', agent: false }, (res) => {
      res.resume();
      res.on('end', () => resolve({ status: res.statusCode }));
    });
    req.setTimeout(5_000, () => req.destroy(new Error('timeout')));
    req.on('error', (error) => resolve({ status: 0, error }));
  });
}

test('idle connections that never send a request do not lock others out', async () => {
  const service = await startService();
  const sockets = [];
  try {
    // More than the service ever keeps open, all from this one address, none sending a byte.
    const opened = await Promise.all(Array.from({ length: 4200 }, () => new Promise((resolve) => {
      const socket = net.connect({ host: '127.0.0.1', port: service.port });
      sockets.push(socket);
      socket.on('error', () => resolve(false));
      socket.on('connect', () => resolve(true));
    })));
    assert.ok(opened.filter(Boolean).length > 1000, 'the flood did not connect');
    // The service drops connections that sent nothing well before a keep-alive client's idle
    // time (120 s) runs out, and then answers again while the flood's sockets are still open here.
    const deadline = Date.now() + 60_000;
    let health;
    while (Date.now() < deadline) {
      health = await freshHealthCheck(service.port);
      if (health.status === 200) break;
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    assert.equal(health.status, 200, 'the service stayed unreachable behind idle connections');
  } finally {
    for (const socket of sockets) socket.destroy();
    await service.stop();
  }
});
