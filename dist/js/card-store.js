// The state a teacher's cards keep (the picker's rounds, absences, groups, the expectations board,
// the noise meter's settings), stored per teacher in the service's `card_state` table.
//
// Every change is a small operation ({ type, ... }) that the card's reducer applies. Operations not
// yet stored wait in this machine's local storage, so a closed window, a crash or a dropped network
// loses nothing: the next dashboard of the same account stores them. A write only goes over the
// revision it was built on; when another dashboard stored something in between, the operations
// are applied again over that newer state, so both dashboards' changes are kept.
import { readRow, retryPause, timed } from './reads.js';

export const PENDING_KEY = 'slatewise-card-pending';

function newId() {
  return globalThis.crypto?.randomUUID ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`;
}

export class CardStore {
  /**
   * reducers: { kind: (value, op) => value } where a key is "kind" or "kind:class".
   * onChange(key): a key's shown value changed. onStatus(key, saved): its saving state changed.
   */
  constructor({ client, userId, reducers, storage = globalThis.localStorage, onChange = () => {}, onStatus = () => {} }) {
    Object.assign(this, { client, userId, reducers, storage, onChange, onStatus });
    // key -> { value, revision } as stored, null: no row stored; a key not here is not known yet.
    this.bases = new Map();
    this.loaded = false;
    this.chains = new Map();
    this.failures = new Map();
    this.memoryPending = [];
  }

  reducerFor(key) {
    return this.reducers[key.split(':')[0]];
  }

  /** The rows of a successful read: every key not among them has no row stored. */
  load(rows) {
    this.bases.clear();
    for (const row of rows) this.bases.set(row.key, { value: row.value, revision: row.revision });
    this.loaded = true;
    for (const key of this.keysShown()) this.onChange(key);
    this.saveAll();
  }

  /** What the last successful load held, for a start without the service. */
  useCached(snapshot) {
    if (this.loaded || !snapshot) return;
    for (const [key, base] of Object.entries(snapshot)) this.bases.set(key, base);
    for (const key of this.keysShown()) this.onChange(key);
  }

  /** Stored rows, for the start-up cache. */
  snapshot() {
    const rows = {};
    for (const [key, base] of this.bases) if (base) rows[key] = base;
    return rows;
  }

  keysShown() {
    return new Set([...this.bases.keys(), ...this.pending().map((entry) => entry.key)]);
  }

  /** The value a card shows: the stored state with every change not yet stored applied. */
  value(key) {
    const base = this.bases.get(key);
    const reducer = this.reducerFor(key);
    return this.pending().filter((entry) => entry.key === key)
      .reduce((value, entry) => reducer(value, entry.op), base ? base.value : undefined);
  }

  /** Applies a change now and stores it as soon as the service takes it. */
  change(key, op) {
    this.updatePending((entries) => [...entries, { id: newId(), key, op }]);
    this.onChange(key);
    this.save(key);
  }

  // ---- Changes waiting on this machine, shared by the account's dashboards here ----

  readAllPending() {
    try {
      const all = JSON.parse(this.storage.getItem(PENDING_KEY));
      return all && typeof all === 'object' ? all : {};
    } catch {
      return {};
    }
  }

  pending() {
    const mine = this.readAllPending()[this.userId];
    const stored = Array.isArray(mine) ? mine.filter((entry) => entry && typeof entry.key === 'string') : [];
    const ids = new Set(stored.map((entry) => entry.id));
    return [...stored, ...this.memoryPending.filter((entry) => !ids.has(entry.id))];
  }

  updatePending(change) {
    const all = this.readAllPending();
    const next = change(Array.isArray(all[this.userId]) ? all[this.userId] : []);
    if (next.length > 0) all[this.userId] = next;
    else delete all[this.userId];
    try {
      if (Object.keys(all).length > 0) this.storage.setItem(PENDING_KEY, JSON.stringify(all));
      else this.storage.removeItem(PENDING_KEY);
      this.memoryPending = [];
    } catch {
      // Storage full or refused: keep the changes in this page until they are stored.
      this.memoryPending = next;
    }
  }

  // ---- Saving ----

  /** Stores every waiting change, those another window of this account left here too. */
  saveAll() {
    for (const key of new Set(this.pending().map((entry) => entry.key))) this.save(key);
  }

  /** One save at a time per key, in order. */
  save(key) {
    const previous = this.chains.get(key) || Promise.resolve();
    const next = previous.then(() => this.saveKey(key));
    this.chains.set(key, next);
    return next;
  }

  /** No more saves from this page (signed out, or the page is closing). */
  stop() {
    this.stopped = true;
  }

  async saveKey(key) {
    for (;;) {
      if (this.stopped) return;
      const entries = this.pending().filter((entry) => entry.key === key);
      if (entries.length === 0) return;
      // Before the stored state is known nothing is sent: the start-up read saves it.
      if (!this.bases.has(key)) {
        if (this.loaded) this.bases.set(key, null);
        else return;
      }
      const base = this.bases.get(key);
      const reducer = this.reducerFor(key);
      const value = entries.reduce((state, entry) => reducer(state, entry.op), base ? base.value : undefined);
      const table = this.client.from('card_state');
      const { data, error } = base === null
        ? await timed(table.insert({ key, value }).select('revision'))
        : await timed(table.update({ value }).eq('key', key).eq('revision', base.revision).select('revision'));

      // 23505: another dashboard stored the first state meanwhile; no row changed: a newer one is stored.
      if ((error && error.code === '23505') || (!error && (!data || data.length === 0))) {
        const fresh = await readRow(this.client.from('card_state').select('value, revision').eq('key', key));
        if (fresh.failed) return this.saveFailed(key);
        this.bases.set(key, fresh.row ? { value: fresh.row.value, revision: fresh.row.revision } : null);
        continue;
      }
      if (error) return this.saveFailed(key);

      this.bases.set(key, { value, revision: data[0].revision });
      const stored = new Set(entries.map((entry) => entry.id));
      this.updatePending((all) => all.filter((entry) => !stored.has(entry.id)));
      this.memoryPending = this.memoryPending.filter((entry) => !stored.has(entry.id));
      if (this.failures.has(key)) {
        this.failures.delete(key);
        this.onStatus(key, true);
      }
      this.onChange(key);
    }
  }

  // A failed save says so and tries again by itself: 1, 2, 4 ... 30 s, or when the network returns.
  saveFailed(key) {
    const attempt = this.failures.get(key) ?? 0;
    this.failures.set(key, attempt + 1);
    this.onStatus(key, false);
    retryPause(attempt).then(() => { if (!this.stopped) this.save(key); });
  }

  /** Whether any change of this account waits to be stored. */
  anyUnsaved() {
    return this.pending().length > 0;
  }

  /** Whether any change of `key` waits to be stored. */
  unsaved(key) {
    return this.pending().some((entry) => entry.key === key);
  }
}
