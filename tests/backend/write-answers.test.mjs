// A write's answer says what was stored: a 2xx only when the rows are committed, and any failure,
// at the commit too, or an answer refused for its size, leaves the stored rows as they were. Each
// case is sent over a real socket and checked against the database afterwards.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { BACKEND_URL, KEY, request, resetData, signInAdmin, sql } from '../support/backend.mjs';

const { port } = new URL(BACKEND_URL);
let adminToken;

// Rosters the administrator may write: 200 of 50,000 letters, 10 MB of JSON when returned whole,
// over the 8 MiB an answer may hold.
const ROWS = 200;
const stored = async () => {
  const rows = await sql(`select student_names, count(*)::int as n from public.rosters
    where class_id like 'w-%' group by student_names`);
  return Object.fromEntries(rows.map((row) => [row.student_names.slice(0, 20), row.n]));
};

// Test-only triggers: one that fails at the commit, and one that sleeps 2 s for each row it
// writes (past the statement time-out over three rows; long enough for a client to hang up).
const TRIGGERS = `
  create or replace function public.test_write_answers() returns trigger language plpgsql as $$
  begin
    if new.student_names = 'fail at commit' then
      raise exception 'refused at commit' using errcode = '23514';
    elsif new.student_names = 'slow statement' then
      perform pg_sleep(2);
    end if;
    return new;
  end $$;
  create constraint trigger test_write_answers_deferred after update on public.rosters
    deferrable initially deferred for each row
    when (new.student_names = 'fail at commit')
    execute function public.test_write_answers();
  create trigger test_write_answers_now before update on public.rosters
    for each row when (new.student_names = 'slow statement')
    execute function public.test_write_answers();`;

before(async () => {
  await resetData();
  adminToken = (await (await signInAdmin()).auth.getSession()).data.session.access_token;
  await sql(TRIGGERS);
});

after(async () => {
  await sql(`drop trigger if exists test_write_answers_deferred on public.rosters;
    drop trigger if exists test_write_answers_now on public.rosters;
    drop function if exists public.test_write_answers();`);
});

const patch = (names, { filter = 'class_id=like.w-*', representation = true } = {}) =>
  request(`/rest/v1/rosters?${filter}`, {
    method: 'PATCH', token: adminToken, body: JSON.stringify({ student_names: names }),
    headers: { 'Content-Type': 'application/json', Prefer: representation ? 'return=representation' : 'return=minimal' },
  });

/** Sends a PATCH of one roster on a raw socket and closes it after `ms`, without reading the answer. */
function patchAndHangUp(names, ms) {
  const body = JSON.stringify({ student_names: names });
  const bytes = [`PATCH /rest/v1/rosters?class_id=eq.w-1 HTTP/1.1`, `Host: 127.0.0.1:${port}`, `apikey: ${KEY}`,
    `Authorization: Bearer ${adminToken}`, 'Content-Type: application/json', 'Prefer: return=representation',
    `Content-Length: ${Buffer.byteLength(body)}`, '', body].join('\r\n');
  return new Promise((resolve, reject) => {
    const socket = net.connect({ host: '127.0.0.1', port: Number(port) }, () => socket.write(bytes));
    socket.on('error', reject);
    setTimeout(() => { socket.destroy(); resolve(); }, ms);
  });
}

/** Waits until the service runs no statement on the rosters (the cut request is done with). */
async function writesSettled() {
  const deadline = Date.now() + 20_000;
  for (;;) {
    const [{ busy }] = await sql(`select count(*)::int as busy from pg_stat_activity
      where application_name = 'slatewise-backend' and state not like 'idle%' and query like '%rosters%'`);
    if (busy === 0) return;
    if (Date.now() > deadline) throw new Error('the cut write is still running');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test('a write answers success only when its rows are stored', async (t) => {
  const seed = 'a'.repeat(50000);
  const cases = [
    { name: 'an answer over the size limit is refused and nothing is written',
      send: () => patch('b'.repeat(50000)), status: 400, code: '54000' },
    { name: 'a failure at the commit (a deferred constraint) is an error',
      send: () => patch('fail at commit', { representation: false }), status: 400, code: '23514' },
    { name: 'a time-out during a write is an error',
      send: () => patch('slow statement', { filter: 'class_id=in.(w-1,w-2,w-3)' }), status: 503, code: '57014' },
    { name: 'a write whose client hung up is not committed',
      send: async () => { await patchAndHangUp('slow statement', 500); await writesSettled(); } },
    { name: 'a write that fits is answered with what was stored',
      send: () => patch('c'.repeat(100), { filter: 'class_id=in.(w-1,w-2)' }), status: 200, written: { c: 2 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await sql(`delete from public.rosters where class_id like 'w-%';
        insert into public.rosters (class_id, student_names)
        select 'w-' || g, repeat('a', 50000) from generate_series(1, ${ROWS}) g`);
      const answer = await c.send();
      const now = await stored();
      if (c.written) {
        assert.equal(answer.status, c.status, answer.text.slice(0, 300));
        assert.equal(answer.json.length, c.written.c);
        assert.ok(answer.json.every((row) => row.student_names === 'c'.repeat(100)));
        assert.deepEqual(now, { [seed.slice(0, 20)]: ROWS - c.written.c, ['c'.repeat(20)]: c.written.c });
        return;
      }
      if (answer) {
        assert.equal(answer.status, c.status, answer.text.slice(0, 300));
        assert.equal(answer.json.code, c.code);
      }
      assert.deepEqual(now, { [seed.slice(0, 20)]: ROWS }, 'the refused write changed stored rows');
    });
  }
});
