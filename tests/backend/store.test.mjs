// The one store every piece of a teacher's state goes through (the cards' keys and the shared
// handover note): its offline, retry and merge rules, through supabase-js against the service and
// PostgreSQL, over a transport that fails, holds back and lets through requests on request.
import { beforeEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { CardStore, PENDING_KEY } from '../../dist/js/card-store.js';
import { NOTE_KEY, NOTE_SPEC, KEPT_NOTE_KEY, adoptKeptNote } from '../../dist/js/handover-note.js';
import { applyRoundOp } from '../../dist/js/fair-round.js';
import { applyAbsenceOp, absenceOp } from '../../dist/js/absences.js';
import { memoryStorage } from '../support/memory-storage.mjs';
import { createTeacher, newClient, sql } from '../support/backend.mjs';

const KEYS = { picker: applyRoundOp, absent: applyAbsenceOp, [NOTE_KEY]: { ...NOTE_SPEC, saveAfterMs: 0 } };

// Requests of the client library, each matched by method and table: a rule fails it (as a dropped
// network does) or holds it back until released, before it is sent or before its answer is given.
function faultyTransport() {
  const rules = [];
  const sent = [];
  async function faultyFetch(input, init = {}) {
    const url = new URL(typeof input === 'string' ? input : input.url);
    const method = init.method ?? 'GET';
    const table = url.pathname.replace(/^\/rest\/v1\//, '');
    const rule = rules.find((r) => r.times > 0 && r.method === method && r.table === table);
    if (rule) rule.times--;
    if (rule?.action === 'fail') throw new TypeError('fetch failed');
    if (rule?.action === 'hold') await rule.gate;
    sent.push(`${method} ${table}`);
    const answer = await fetch(input, init);
    if (rule?.action === 'holdAnswer') await rule.gate;
    return answer;
  }
  return {
    fetch: faultyFetch,
    /** action: 'fail', 'hold' (not sent until released) or 'holdAnswer' (sent, answered when released). */
    when(method, table, action, times = 1) {
      let release;
      const gate = new Promise((resolve) => { release = resolve; });
      const rule = { method, table, action, times, gate };
      rules.unshift(rule);
      return { release };
    },
    writes: (table) => sent.filter((s) => s.endsWith(` ${table}`) && !s.startsWith('GET')),
  };
}

async function signedIn(teacher, transport) {
  const client = newClient({ global: { fetch: transport.fetch } });
  const { error } = await client.auth.signInWithPassword({ email: teacher.email, password: teacher.password });
  assert.equal(error, null);
  return client;
}

/** A dashboard's store, loaded as the start-up loads it (unless told its reads failed). */
async function dashboard(teacher, { storage = memoryStorage(), transport = faultyTransport(), readsFail = false } = {}) {
  const store = new CardStore({ client: await signedIn(teacher, transport), userId: teacher.id, keys: KEYS, storage });
  if (readsFail) {
    store.readFailed('picker:8a');
    store.readFailed(NOTE_KEY);
  } else {
    await load(store);
  }
  return { store, storage, transport };
}

async function load(store) {
  const cards = await store.client.from('card_state').select('key, value, revision');
  assert.equal(cards.error, null);
  store.load(cards.data);
  const note = await store.client.from('teacher_notes').select('note_text, revision').eq('id', 1).maybeSingle();
  assert.equal(note.error, null);
  store.loadKey(NOTE_KEY, note.data ? { value: note.data.note_text, revision: note.data.revision } : null);
}

const storedNote = async () => (await sql('select note_text from public.teacher_notes where id = 1'))[0]?.note_text;
const storedCard = async (owner, key) =>
  (await sql('select value from public.card_state where owner_id = $1 and key = $2', [owner.id, key]))[0]?.value;
const typed = (over, text) => ({ type: 'text', over, text });

beforeEach(async () => {
  await sql('truncate public.teacher_notes');
  await sql("insert into public.teacher_notes (id, note_text) values (1, 'Room 6: projector fixed')");
});

test('the store\'s rules', async (t) => {
  const cases = [
    {
      name: 'a failed read is never taken for "nothing stored": nothing is written until the read answers',
      async run() {
        const teacher = await createTeacher('store-unread');
        await sql(`insert into public.card_state (owner_id, key, value) values ($1, 'picker:8a', '{"round":1,"picked":["Ann"]}')`,
          [teacher.id]);
        const { store, transport } = await dashboard(teacher, { readsFail: true });
        store.change(NOTE_KEY, typed('', 'Chairs stacked'));
        store.change('picker:8a', { type: 'pick', pupil: 'Bo', round: 1 });
        await store.settled();
        assert.deepEqual([...transport.writes('teacher_notes'), ...transport.writes('card_state')], [], 'nothing sent');
        assert.ok(store.unreadable(NOTE_KEY) && store.unreadable('picker:8a'));
        assert.equal(await storedNote(), 'Room 6: projector fixed');

        // The read answers at last: the waiting changes go on top of what was stored.
        await load(store);
        await store.settled();
        assert.equal(await storedNote(), 'Room 6: projector fixed\nChairs stacked');
        assert.deepEqual(await storedCard(teacher, 'picker:8a'), { round: 1, picked: ['Ann', 'Bo'] });
      },
    },
    {
      name: 'a write goes only over the revision it read: a note saved meanwhile comes first, then this one',
      async run() {
        const a = await dashboard(await createTeacher('store-a'));
        const b = await dashboard(await createTeacher('store-b'));
        b.store.change(NOTE_KEY, typed('Room 6: projector fixed', 'Room 6: projector fixed, blinds stuck'));
        await b.store.settled();
        // a still builds on the note it read before b's save.
        a.store.change(NOTE_KEY, typed('Room 6: projector fixed', 'Room 6: projector fixed, plant watered'));
        await a.store.settled();
        assert.equal(await storedNote(),
          'Room 6: projector fixed, blinds stuck\nRoom 6: projector fixed, plant watered');
        assert.equal(a.store.value(NOTE_KEY), await storedNote(), 'the pad shows what was stored');
        assert.equal(a.store.anyUnsaved(), false);
      },
    },
    {
      name: 'a newer row is merged with the waiting changes, whichever write reaches the service first',
      async run() {
        const teacher = await createTeacher('store-reorder');
        const first = await dashboard(teacher);
        const second = await dashboard(teacher);
        // The first dashboard's write is held back until the second's is stored.
        const held = first.transport.when('POST', 'card_state', 'hold');
        first.store.change('absent:8a', absenceOp('Ann', '2026-12-18', true));
        second.store.change('absent:8a', absenceOp('Bo', '2026-12-18', true));
        await second.store.settled();
        held.release();
        await first.store.settled();
        const stored = await storedCard(teacher, 'absent:8a');
        assert.deepEqual([...stored.names].sort(), ['Ann', 'Bo']);
        assert.deepEqual(first.store.value('absent:8a'), stored);
      },
    },
    {
      name: 'a change waits in storage after a failed save, and only the next dashboard of that account stores it',
      async run() {
        const teacher = await createTeacher('store-offline');
        const stranger = await createTeacher('store-stranger');
        const machine = memoryStorage();
        const offline = await dashboard(teacher, { storage: machine });
        offline.transport.when('PATCH', 'teacher_notes', 'fail');
        offline.store.change(NOTE_KEY, typed('Room 6: projector fixed', 'Room 6: projector fixed, window open'));
        await offline.store.settled();
        offline.store.stop();
        assert.equal(offline.store.failures.get(NOTE_KEY), 1, 'the failure is counted for a retry');
        assert.match(machine.getItem(PENDING_KEY), /window open/, 'kept on this machine');
        assert.equal(await storedNote(), 'Room 6: projector fixed');

        // Another account on that machine neither shows nor stores it.
        const other = await dashboard(stranger, { storage: machine });
        await other.store.settled();
        assert.equal(other.store.value(NOTE_KEY), 'Room 6: projector fixed');
        assert.deepEqual(other.transport.writes('teacher_notes'), []);

        // The teacher's next dashboard does, once.
        const next = await dashboard(teacher, { storage: machine });
        await next.store.settled();
        assert.equal(await storedNote(), 'Room 6: projector fixed, window open');
        assert.deepEqual(next.transport.writes('teacher_notes'), ['PATCH teacher_notes']);
        assert.equal(machine.getItem(PENDING_KEY), null, 'nothing waits any more');
      },
    },
    {
      name: 'two stores of one account at once, on one machine: each change stored once, none lost',
      async run() {
        const teacher = await createTeacher('store-twins');
        const machine = memoryStorage();
        const left = await dashboard(teacher, { storage: machine });
        const right = await dashboard(teacher, { storage: machine });
        // The left window's note save is stored, but its answer is late: the right window, sharing
        // the waiting text, meets the newer revision and must not add the text a second time.
        const late = left.transport.when('PATCH', 'teacher_notes', 'holdAnswer');
        left.store.change(NOTE_KEY, typed('Room 6: projector fixed', 'Room 6: projector fixed, lights on'));
        const leftSaved = left.store.settled();
        await until(async () => (await storedNote()).includes('lights on'));
        right.store.change('picker:8a', { type: 'pick', pupil: 'Cy', round: 1 });
        right.store.saveAll();
        await right.store.settled();
        left.store.change('picker:8a', { type: 'pick', pupil: 'Di', round: 1 });
        late.release();
        await Promise.all([leftSaved, left.store.settled()]);
        assert.equal(await storedNote(), 'Room 6: projector fixed, lights on');
        assert.deepEqual(await storedCard(teacher, 'picker:8a'), { round: 1, picked: ['Cy', 'Di'] });
        assert.equal(machine.getItem(PENDING_KEY), null);
      },
    },
  ];
  for (const c of cases) await t.test(c.name, c.run);
});

test('note text kept by an earlier version is stored for its own account, after the stored note', async () => {
  const teacher = await createTeacher('store-kept');
  const machine = memoryStorage();
  machine.setItem(KEPT_NOTE_KEY, JSON.stringify({ [teacher.id]: { text: 'Left over', base: 3 }, someone: { text: 'x', base: 1 } }));
  const { store } = await dashboard(teacher, { storage: machine });
  adoptKeptNote(store, teacher.id, machine);
  await store.settled();
  assert.equal(await storedNote(), 'Room 6: projector fixed\nLeft over');
  assert.deepEqual(Object.keys(JSON.parse(machine.getItem(KEPT_NOTE_KEY))), ['someone'], 'another account\'s text stays');
});

async function until(condition, timeoutMs = 10000) {
  const end = Date.now() + timeoutMs;
  while (!(await condition())) {
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
