// Many teachers voting at once lose no vote; a database that goes away and comes back is
// answered with 503 meanwhile, and the service carries on by itself once it is back.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { ADMIN_EMAIL, ADMIN_PASSWORD, createTeacher, newClient, request, resetData, sql } from '../support/backend.mjs';
import { databaseRunning, startDatabaseAsync, stopDatabaseAsync } from './lib.mjs';

// One account may cast at most 20 votes a minute (a lesson's worth), so the load comes from many accounts.
const CLIENTS = 25;
const VOTES_PER_CLIENT = 20;
const IN_FLIGHT_PER_CLIENT = 5;
const REQUEST_TIMEOUT_MS = 20_000;
const CLASSES = ['8a', '8b', '8c', '8d', '8e', '8f', '8g'];
const KINDS = ['good_votes', 'ok_votes', 'bad_votes'];

// A client whose every request gives up after REQUEST_TIMEOUT_MS, so that a hang shows as a failure.
function impatientClient() {
  return newClient({ global: { fetch: (url, init = {}) => fetch(url, { ...init, signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS) }) } });
}

let teachers = [];
before(async () => {
  await resetData();
  for (let i = 0; i < CLIENTS; i++) {
    const teacher = await createTeacher(`voter${i}`);
    const client = impatientClient();
    const { error } = await client.auth.signInWithPassword({ email: teacher.email, password: teacher.password });
    if (error) throw new Error(error.message);
    teachers.push({ ...teacher, client, token: (await client.auth.getSession()).data.session.access_token });
  }
});

after(async () => {
  // Never leave the shared database down for the tests that follow.
  if (!(await databaseRunning())) await startDatabaseAsync();
});

function vote(i) {
  const row = { class_id: CLASSES[i % CLASSES.length], good_votes: 0, ok_votes: 0, bad_votes: 0 };
  row[KINDS[Math.floor(i / CLASSES.length) % KINDS.length]] = 1;
  return row;
}

const countsQuery = `select class_id, sum(good_votes)::int as good_votes, sum(ok_votes)::int as ok_votes,
  sum(bad_votes)::int as bad_votes from public.class_moods group by class_id order by class_id`;

test(`${CLIENTS} teachers cast ${CLIENTS * VOTES_PER_CLIENT} votes at once and every vote is kept`, async () => {
  await sql('truncate public.class_moods restart identity');
  const expected = {};
  const outcomes = [];
  await Promise.all(teachers.map(async ({ client }, t) => {
    const mine = Array.from({ length: VOTES_PER_CLIENT }, (_, k) => vote(t * VOTES_PER_CLIENT + k));
    const workers = Array.from({ length: IN_FLIGHT_PER_CLIENT }, async () => {
      while (mine.length) {
        const row = mine.pop();
        const { error, status } = await client.from('class_moods').insert(row);
        outcomes.push({ status, error });
        if (!error) {
          const tally = (expected[row.class_id] ??= { class_id: row.class_id, good_votes: 0, ok_votes: 0, bad_votes: 0 });
          for (const kind of KINDS) tally[kind] += row[kind];
        }
      }
    });
    await Promise.all(workers);
  }));
  const failures = outcomes.filter((o) => o.error);
  assert.deepEqual(failures, [], `${failures.length} votes were refused`);
  assert.equal(outcomes.length, CLIENTS * VOTES_PER_CLIENT);
  assert.ok(outcomes.every((o) => o.status === 201));
  const [{ n }] = await sql('select count(*)::int as n from public.class_moods');
  assert.equal(n, CLIENTS * VOTES_PER_CLIENT);
  assert.deepEqual(await sql(countsQuery), Object.values(expected).sort((a, b) => a.class_id.localeCompare(b.class_id)));
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// Each account votes as often as a lesson allows; together they still vote every 40 ms or so.
const VOTE_PAUSE_MS = 1000;

test('the database stops and starts again under load: 503 meanwhile, then everything works', async (t) => {
  await sql('truncate public.class_moods restart identity');
  const log = [];
  let running = true;
  const phase = { stopping: Infinity, down: Infinity, starting: Infinity, up: Infinity };

  const voters = teachers.map(async ({ client }, t) => {
    let i = 0;
    await sleep((t * VOTE_PAUSE_MS) / teachers.length);  // spread the accounts over the pause
    while (running) {
      const started = Date.now();
      let result;
      try {
        result = await client.from('class_moods').insert(vote(t + i++));
      } catch (error) {
        result = { status: 0, error: { message: String(error) } };
      }
      log.push({ started, ended: Date.now(), status: result.status, error: result.error });
      await sleep(VOTE_PAUSE_MS);
    }
  });

  await sleep(1500);
  phase.stopping = Date.now();
  await stopDatabaseAsync();
  phase.down = Date.now();

  // While it is down: table calls and sign-in are answered 503 with a JSON error, at once.
  const probes = [];
  try {
    for (let k = 0; k < 3; k++) {
      probes.push(['read', await request('/rest/v1/rosters?select=*', { token: teachers[0].token, signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS) })]);
      probes.push(['sign-in', await request('/auth/v1/token?grant_type=password', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, signal: AbortSignal.timeout(REQUEST_TIMEOUT_MS),
        body: JSON.stringify({ email: ADMIN_EMAIL, password: ADMIN_PASSWORD }),
      })]);
      await sleep(300);
    }
  } finally {
    phase.starting = Date.now();
    if (!(await databaseRunning())) await startDatabaseAsync();
    phase.up = Date.now();
  }
  await sleep(2500);
  running = false;
  await Promise.all(voters);

  for (const [what, answer] of probes) {
    assert.equal(answer.status, 503, `${what} while the database is down: ${answer.status} ${answer.text.slice(0, 200)}`);
    assert.equal(typeof (answer.json?.message ?? answer.json?.msg), 'string', `${what}: ${answer.text.slice(0, 200)}`);
  }

  const during = log.filter((r) => r.started >= phase.down && r.ended <= phase.starting);
  const afterwards = log.filter((r) => r.started >= phase.up);
  t.diagnostic(`votes: ${log.length} in all, ${during.length} while down, ${afterwards.length} after restart; ` +
    `down for ${phase.starting - phase.down} ms, start took ${phase.up - phase.starting} ms`);
  assert.ok(during.length > 0, 'no vote was attempted while the database was down');
  assert.ok(afterwards.length > 0, 'no vote was attempted after the database came back');
  const statuses = [...new Set(log.map((r) => r.status))].sort();
  assert.ok(statuses.every((s) => s === 201 || s === 503), `unexpected statuses ${statuses}: ${JSON.stringify(log.find((r) => r.status !== 201 && r.status !== 503))}`);
  for (const r of during) assert.equal(r.status, 503, JSON.stringify(r));
  const failedAfter = afterwards.filter((r) => r.status !== 201);
  assert.deepEqual(failedAfter, [], `${failedAfter.length} of ${afterwards.length} votes failed after the database was back`);

  // Every vote the service confirmed is stored; at most the ones cut off mid-stop are in doubt.
  const confirmed = log.filter((r) => r.status === 201).length;
  const inDoubt = log.filter((r) => r.status !== 201 && r.started < phase.down).length;
  const [{ n }] = await sql('select count(*)::int as n from public.class_moods');
  assert.ok(n >= confirmed && n <= confirmed + inDoubt, `${n} rows stored, ${confirmed} confirmed, ${inDoubt} in doubt`);

  // And sign-in works again.
  const admin = newClient();
  assert.equal((await admin.auth.signInWithPassword({ email: ADMIN_EMAIL, password: ADMIN_PASSWORD })).error, null);
});
