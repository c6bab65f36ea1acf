// What one request may cost the service: repeated columns, the size of an answer and of what is
// stored, a slow statement beside other requests, framing the service cannot follow, and
// connections that hold a place without doing anything.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { BACKEND_URL, KEY, createTeacher, request, resetData, signInAdmin, sql } from '../support/backend.mjs';
import { rawExchange, startService } from './lib.mjs';

const { port } = new URL(BACKEND_URL);
let teacher;
let token;
let adminToken;

before(async () => {
  await resetData();
  teacher = await createTeacher('limits');
  token = (await teacher.client.auth.getSession()).data.session.access_token;
  adminToken = (await (await signInAdmin()).auth.getSession()).data.session.access_token;
});

const head = (lines) => [...lines, '', ''].join('\r\n');

test('a column named twice in select is refused, for reads and for writes that return rows', async (t) => {
  await sql(`insert into public.teacher_notes (id, note_text) values (1, 'n') on conflict (id) do update set note_text = 'n'`);
  const cases = [
    { name: 'read', path: '/rest/v1/teacher_notes?select=note_text,note_text&id=eq.1' },
    { name: 'read, quoted repeat', path: '/rest/v1/teacher_notes?select=note_text,%22note_text%22' },
    { name: 'write returning', method: 'POST', path: '/rest/v1/teacher_notes?select=id,note_text,note_text',
      headers: { Prefer: 'return=representation,resolution=merge-duplicates', 'Content-Type': 'application/json' },
      body: JSON.stringify({ id: 1, note_text: 'written twice?' }) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const answer = await request(c.path, { method: c.method || 'GET', headers: c.headers, body: c.body, token });
      assert.equal(answer.status, 400, answer.text);
      assert.equal(answer.json.code, 'PGRST100');
      assert.match(answer.json.message, /note_text.*more than once/);
    });
  }
  const [{ note_text: note }] = await sql('select note_text from public.teacher_notes where id = 1');
  assert.equal(note, 'n', 'the refused write changed nothing');
});

test('an answer over the size limit is refused with a JSON error', async () => {
  // 200 rosters of 50,000 characters: 10 MB of JSON, over the 8 MiB default.
  await sql(`insert into public.rosters (class_id, student_names)
    select 'big-' || g, repeat('x', 50000) from generate_series(1, 200) g
    on conflict (class_id) do update set student_names = excluded.student_names`);
  try {
    const big = await request('/rest/v1/rosters?select=student_names', { token });
    assert.equal(big.status, 400, big.text.slice(0, 200));
    assert.equal(big.json.code, '54000');
    assert.match(big.json.message, /8388608 bytes/);
    const paged = await request('/rest/v1/rosters?select=class_id,student_names&limit=100', { token });
    assert.equal(paged.status, 200, 'a page of the same rows is answered');
    assert.equal(paged.json.length, 100);
  } finally {
    await sql(`delete from public.rosters where class_id like 'big-%'`);
  }
});

test('the note and the roster texts have a stored size limit', async (t) => {
  // Any account writes the note; the administrator writes the rosters.
  const write = (table, row) => request(`/rest/v1/${table}`, {
    method: 'POST', token: ['rosters', 'announcements'].includes(table) ? adminToken : token, body: JSON.stringify(row),
    headers: { Prefer: table === 'class_moods' ? 'return=minimal' : 'resolution=merge-duplicates', 'Content-Type': 'application/json' },
  });
  const cases = [
    { name: 'note at the limit', table: 'teacher_notes', row: { id: 1, note_text: 'n'.repeat(100000) }, ok: true },
    { name: 'note past the limit', table: 'teacher_notes', row: { id: 1, note_text: 'n'.repeat(100001) } },
    { name: 'roster names past the limit', table: 'rosters', row: { class_id: '9z', student_names: 'a'.repeat(50001) } },
    { name: 'class id past the limit', table: 'rosters', row: { class_id: 'c'.repeat(101), student_names: 'Ada' } },
    { name: 'notice past the limit', table: 'announcements', row: { id: 1, message: 'm'.repeat(2001) } },
    { name: 'notice at the limit', table: 'announcements', row: { id: 1, message: 'm'.repeat(2000) }, ok: true },
    { name: 'vote class past the limit', table: 'class_moods', row: { class_id: 'c'.repeat(101), good_votes: 1 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const answer = await write(c.table, c.row);
      if (c.ok) return assert.ok(answer.status < 300, answer.text);
      assert.equal(answer.status, 400, answer.text);
      assert.equal(answer.json.code, '23514');
    });
  }
  const [{ length }] = await sql('select char_length(note_text) as length from public.teacher_notes where id = 1');
  assert.equal(length, 100000, 'the refused note left the stored one as it was');
});

test('Transfer-Encoding not ending in chunked: 400 and the connection closes', async (t) => {
  const smuggled = head(['GET /health HTTP/1.1', 'Host: 127.0.0.1']);
  for (const coding of ['gzip', 'chunked, gzip', 'identity', 'gzip\r\nTransfer-Encoding: deflate']) {
    await t.test(coding.replace(/\r\n.*/, ' + another field'), async () => {
      const bytes = head(['POST /rest/v1/teacher_notes HTTP/1.1', `Host: 127.0.0.1:${port}`, `apikey: ${KEY}`,
        'Content-Type: application/json', `Transfer-Encoding: ${coding}`]) + smuggled;
      const answer = await rawExchange(port, bytes);
      assert.deepEqual(answer.statuses, [400], answer.text);
      assert.ok(answer.closed, 'the connection is closed');
    });
  }
});

test('framing the service does not take gets the right status, and nothing is stored', async (t) => {
  await sql(`insert into public.teacher_notes (id, note_text) values (1, 'kept') on conflict (id) do update set note_text = 'kept'`);
  const body = JSON.stringify({ id: 1, note_text: 'framed oddly' });
  const chunked = `${body.length.toString(16)}\r\n${body}\r\n0\r\n\r\n`;
  const cases = [
    // A coding besides chunked cannot be undone here: 501, as RFC 9112 says for an unknown coding.
    { name: 'foo, chunked', headers: ['Transfer-Encoding: foo, chunked'], body: chunked, status: 501 },
    { name: 'gzip, chunked', headers: ['Transfer-Encoding: gzip', 'Transfer-Encoding: chunked'], body: chunked, status: 501 },
    // The same length repeated is that length: the write goes through.
    { name: 'Content-Length: n, n', headers: [`Content-Length: ${body.length}, ${body.length}`], body, status: 201, stored: 'framed oddly' },
    { name: 'differing lengths', headers: [`Content-Length: ${body.length}, ${body.length + 1}`], body, status: 400 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await sql(`update public.teacher_notes set note_text = 'kept' where id = 1`);
      const bytes = head(['POST /rest/v1/teacher_notes HTTP/1.1', `Host: 127.0.0.1:${port}`, `apikey: ${KEY}`,
        `Authorization: Bearer ${token}`, 'Prefer: resolution=merge-duplicates', 'Content-Type: application/json',
        ...c.headers]) + c.body;
      const answer = await rawExchange(port, bytes, { waitMs: 3000 });
      assert.deepEqual(answer.statuses, [c.status], answer.text);
      const [{ note_text: note }] = await sql('select note_text from public.teacher_notes where id = 1');
      assert.equal(note, c.stored ?? 'kept');
    });
  }
});

test('a slow statement is cancelled, and meanwhile health checks on new connections are answered', async () => {
  // One worker stays free for the health checks; the statement time-out is short.
  const service = await startService(['--threads', '2'], { SLATEWISE_BACKEND_STATEMENT_TIMEOUT_MS: '2000' });
  try {
    service.createAdmin('admin@slatewise.test', 'slow-admin-password');
    const admin = service.client();
    const { data, error } = await admin.auth.signInWithPassword({ email: 'admin@slatewise.test', password: 'slow-admin-password' });
    assert.equal(error, null);
    const bearer = data.session.access_token;
    const rows = Array.from({ length: 16 }, (_, i) => ({ class_id: `slow-${i}`, student_names: 'a'.repeat(50000) }));
    assert.equal((await admin.from('rosters').upsert(rows)).error, null);
    // like '%aaa...ab': at every position of every roster the long run of a's is compared again.
    const pattern = `%25${'a'.repeat(15900)}b`;
    const events = [];
    const slow = fetch(`${service.url}/rest/v1/rosters?select=class_id&student_names=like.${pattern}`, {
      headers: { apikey: KEY, Authorization: `Bearer ${bearer}` },
    }).then(async (response) => { events.push('slow'); return { status: response.status, json: await response.json() }; });
    await new Promise((resolve) => setTimeout(resolve, 200));
    // Two new connections: with one loop busy, as before, at least one of them would wait.
    await Promise.all([0, 1].map(async () => {
      const health = await rawExchange(service.port, head(['GET /health HTTP/1.1', 'Host: 127.0.0.1', 'Connection: close']));
      assert.deepEqual(health.statuses, [200], health.text);
      events.push('health');
    }));
    const answer = await slow;
    assert.deepEqual(events, ['health', 'health', 'slow'], 'the health checks did not wait for the slow request');
    assert.equal(answer.status, 503, JSON.stringify(answer.json));
    assert.equal(answer.json.code, '57014');
  } finally {
    await service.stop();
  }
});

test('when the service is crowded, a connection that never used the key idles briefly', async () => {
  const service = await startService();
  const crowd = [];
  try {
    // 1,200 silent connections from two other loopback addresses (each address may hold 1,024).
    await Promise.all(Array.from({ length: 1200 }, (_, i) => new Promise((resolve) => {
      const socket = net.connect({ host: '127.0.0.1', port: service.port, localAddress: i % 2 ? '127.0.0.2' : '127.0.0.3' });
      crowd.push(socket);
      socket.on('error', () => resolve());
      socket.on('connect', () => resolve());
    })));
    const [keyless, keyed] = await Promise.all([
      rawExchange(service.port, head(['GET /health HTTP/1.1', 'Host: 127.0.0.1']), { waitMs: 7000 }),
      rawExchange(service.port, head(['GET /rest/v1/announcements?select=id HTTP/1.1', 'Host: 127.0.0.1', `apikey: ${KEY}`]),
        { waitMs: 7000 }),
    ]);
    assert.deepEqual(keyless.statuses, [200]);
    assert.ok(keyless.closed, 'the keyless connection was closed within 7 s');
    assert.equal(keyed.statuses.length, 1, keyed.text);  // refused by the access rules, but keyed
    assert.equal(keyed.closed, false, 'the keyed connection stayed open');
  } finally {
    for (const socket of crowd) socket.destroy();
    await service.stop();
  }
});

after(async () => {
  await resetData();
});
