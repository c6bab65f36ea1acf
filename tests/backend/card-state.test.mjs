// A teacher's card state (picker rounds, absences, pairs kept apart, groups, the expectations
// board): only its owner reads or writes it, and the pages' store keeps every change of two
// dashboards and of a dashboard that lost the network. Through supabase-js, against PostgreSQL.
import { before, after, test } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from '@supabase/supabase-js';
import { memoryStorage } from '../support/memory-storage.mjs';
import { createTeacher, KEY, newClient, resetData, signInAdmin, sql } from '../support/backend.mjs';
import { startRelay } from '../support/relay.mjs';
import { CardStore, PENDING_KEY } from '../../dist/js/card-store.js';
import { applyRoundOp } from '../../dist/js/fair-round.js';
import { applyAbsenceOp, absenceOp } from '../../dist/js/absences.js';
import { applyBoardOp } from '../../dist/js/expectations.js';

const REDUCERS = { picker: applyRoundOp, absent: applyAbsenceOp, expectations: applyBoardOp };
let owner;
let other;
let admin;

before(async () => {
  await resetData();
  owner = await createTeacher('cards');
  other = await createTeacher('cards-other');
  admin = await signInAdmin();
  await sql(`insert into public.card_state (owner_id, key, value) values ($1, 'absent:8a', '{"day":"2026-12-17","names":["Ann"]}')`,
    [owner.id]);
});

const rowsOf = async (id) => sql('select key, value from public.card_state where owner_id = $1 order by key', [id]);

test('only the owner reads and writes a teacher\'s card state: not another teacher, not the administrator', async () => {
  const cases = [
    { who: 'the owner', client: () => owner.client, sees: 1 },
    { who: 'another teacher', client: () => other.client, sees: 0 },
    { who: 'the administrator', client: () => admin, sees: 0 },
    { who: 'nobody signed in', client: () => newClient(), sees: 0, refused: true },
  ];
  for (const c of cases) {
    const { data, error } = await c.client().from('card_state').select('key, value');
    if (c.refused) assert.ok(error, `${c.who}: read refused`);
    else assert.equal(data.length, c.sees, `${c.who} sees ${c.sees} rows`);

    if (c.who === 'the owner') continue;
    await c.client().from('card_state').update({ value: { day: '2026-12-17', names: [] } }).eq('key', 'absent:8a');
    assert.deepEqual((await rowsOf(owner.id))[0].value.names, ['Ann'], `${c.who} cannot change the owner's row`);
  }

  // Nobody writes a row in another's name: the owner column is not theirs to set.
  const forged = await other.client.from('card_state').insert({ owner_id: owner.id, key: 'expectations', value: {} });
  assert.ok(forged.error, 'a forged owner is refused');
  assert.equal((await rowsOf(owner.id)).length, 1);

  // A row written by another teacher is theirs, under the same key.
  const own = await other.client.from('card_state').insert({ key: 'absent:8a', value: { day: 'x', names: ['Zed'] } });
  assert.equal(own.error, null);
  assert.deepEqual((await rowsOf(other.id)).map((r) => r.value.names), [['Zed']]);
  assert.deepEqual((await rowsOf(owner.id))[0].value.names, ['Ann']);
});

test('what one account can store is bounded: the key\'s shape and the size of a value', async () => {
  const cases = [
    { key: 'picker:8a', value: { round: 1, picked: ['x'.repeat(40000)] }, why: 'a value over 32 KiB' },
    { key: 'picker:' + 'a'.repeat(30), value: {}, why: 'a key of any length' },
    { key: "notes'); drop table x; --", value: {}, why: 'a key of any shape' },
  ];
  for (const c of cases) {
    const { error } = await owner.client.from('card_state').insert({ key: c.key, value: c.value });
    assert.ok(error, `${c.why} is refused`);
  }
  assert.equal((await rowsOf(owner.id)).length, 1);
});

test('new accounts start with every new module off, and only the administrator turns one on', async () => {
  const [flags] = await sql('select can_make_groups, can_set_expectations, can_use_noise_meter from public.profiles where id = $1',
    [other.id]);
  assert.deepEqual(flags, { can_make_groups: false, can_set_expectations: false, can_use_noise_meter: false });
  await other.client.from('profiles').update({ can_make_groups: true }).eq('id', other.id);
  assert.equal((await sql('select can_make_groups from public.profiles where id = $1', [other.id]))[0].can_make_groups, false);
  const { error } = await admin.from('profiles').update({ can_make_groups: true }).eq('id', other.id);
  assert.equal(error, null);
  assert.equal((await sql('select can_make_groups from public.profiles where id = $1', [other.id]))[0].can_make_groups, true);
});

const storeFor = (client, userId, storage) => new CardStore({ client, userId, keys: REDUCERS, storage });
const loadInto = async (store) => {
  const { data, error } = await store.client.from('card_state').select('key, value, revision');
  assert.equal(error, null);
  store.load(data);
};
const settled = (store) => Promise.all([...store.chains.values()]);

test('two dashboards of one teacher: both dashboards\' changes are kept, whichever saves first', async () => {
  const teacher = await createTeacher('two-dashboards');
  const first = storeFor(teacher.client, teacher.id, memoryStorage());
  const second = storeFor(teacher.client, teacher.id, memoryStorage());
  await loadInto(first);
  await loadInto(second);
  // Both build on the same (empty) state: the second's write meets the first's row.
  first.change('picker:8a', { type: 'pick', pupil: 'Ann', round: 1 });
  second.change('picker:8a', { type: 'pick', pupil: 'Bo', round: 1 });
  first.change('expectations', { type: 'symbol', symbol: 'silent' });
  second.change('expectations', { type: 'light', light: 'go' });
  await Promise.all([settled(first), settled(second)]);
  await Promise.all([settled(first), settled(second)]);

  const rows = Object.fromEntries((await rowsOf(teacher.id)).map((r) => [r.key, r.value]));
  assert.deepEqual([...rows['picker:8a'].picked].sort(), ['Ann', 'Bo']);
  assert.equal(rows.expectations.symbol, 'silent');
  assert.equal(rows.expectations.light, 'go');
  assert.equal(first.pending().length + second.pending().length, 0, 'nothing left waiting');
});

test('without network a change waits on the machine, and the next dashboard there stores it', async () => {
  const teacher = await createTeacher('offline-cards');
  const relay = await startRelay();
  let dashboard;
  try {
    const viaRelay = createClient(relay.url, KEY, { auth: { persistSession: false, autoRefreshToken: false } });
    const { data } = await viaRelay.auth.signInWithPassword({ email: teacher.email, password: teacher.password });
    assert.ok(data.session);
    const storage = memoryStorage();
    dashboard = storeFor(viaRelay, teacher.id, storage);
    await loadInto(dashboard);

    relay.when({ path: /^\/rest\/v1\/card_state/ }, 'drop');
    dashboard.change('absent:8b', absenceOp('Cy', '2026-12-17', true));
    await settled(dashboard);
    assert.equal(dashboard.failures.get('absent:8b'), 1, 'the failed save is counted for a retry');
    assert.deepEqual((await rowsOf(teacher.id)), [], 'nothing reached the database');
    assert.deepEqual(dashboard.value('absent:8b'), { day: '2026-12-17', names: ['Cy'] }, 'the card still shows it');
    assert.match(storage.getItem(PENDING_KEY), /"Cy"/, 'kept in local storage');

    // The window closes; a later dashboard on this machine stores what was left.
    const later = storeFor(teacher.client, teacher.id, storage);
    await loadInto(later);
    await settled(later);
    assert.deepEqual((await rowsOf(teacher.id)).map((r) => r.value), [{ day: '2026-12-17', names: ['Cy'] }]);
    assert.equal(storage.getItem(PENDING_KEY), null, 'nothing waits any more');

    // Another account signing in on that machine never sees or stores it.
    const stranger = storeFor(other.client, other.id, storage);
    assert.equal(stranger.value('absent:8b'), undefined);
  } finally {
    dashboard?.stop();
    await relay.close();
  }
});

test('deleting an account removes its card state', async () => {
  const teacher = await createTeacher('leaving');
  await teacher.client.from('card_state').insert({ key: 'expectations', value: { symbol: 'silent' } });
  assert.equal((await rowsOf(teacher.id)).length, 1);
  await sql('delete from auth.users where id = $1', [teacher.id]);
  assert.equal((await rowsOf(teacher.id)).length, 0);
});

test('one account keeps at most 500 card-state rows; its existing rows stay writable at the cap', async () => {
  const teacher = await createTeacher('full');
  await sql(`insert into public.card_state (owner_id, key, value)
    select $1, 'picker:c' || g, '{}'::jsonb from generate_series(1, 499) g`, [teacher.id]);
  const cards = teacher.client.from('card_state');
  assert.equal((await cards.insert({ key: 'expectations', value: { n: 1 } })).error, null, 'the 500th row is kept');
  const over = await cards.insert({ key: 'noise_meter', value: {} });
  assert.equal(over.error?.code, '23514', JSON.stringify(over));
  assert.match(over.error.message, /at most 500 card-state rows/);
  const upsert = await cards.upsert({ key: 'expectations', value: { n: 2 } });
  assert.equal(upsert.error, null, 'an upsert of a kept key is an update, not a new row');
  const [{ count }] = await sql('select count(*)::int as count from public.card_state where owner_id = $1', [teacher.id]);
  assert.equal(count, 500);
  const others = await other.client.from('card_state').insert({ key: 'noise_meter', value: {} });
  assert.equal(others.error, null, 'the cap is per account');
});

after(async () => {
  await sql('delete from public.card_state');
});
