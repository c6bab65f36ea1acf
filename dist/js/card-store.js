// Every piece of a teacher's stored state (each card's keys in the service's `card_state` table,
// the shared handover note in `teacher_notes`) goes through this one store.
//
// Every change is a small operation ({ type, ... }) that the key's reducer applies. Operations not
// yet stored wait in this machine's local storage, so a closed window, a crash or a dropped network
// loses nothing: the next dashboard of the same account stores them. A write only goes over the
// revision it was built on; when another dashboard stored something in between, the operations
// are applied again over that newer state, so both dashboards' changes are kept.
import { readRow, retryPause, timed } from './reads.js';

export const PENDING_KEY = 'slatewise-card-pending';

/** Where a key's row lives: one row per key of the teacher's own in `card_state`. */
export const CARD_ROWS = { table: 'card_state', column: 'value', row: (key) => ({ key }) };

function newId() {
  return globalThis.crypto?.randomUUID ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`;
}

const sameValue = (a, b) => JSON.stringify(a) === JSON.stringify(b);

export class CardStore {
  /**
   * keys: { kind: reducer | { reduce, place?, combine?, saveAfterMs? } } where a key is "kind" or
   *   "kind:class". place: where its row lives (CARD_ROWS when not given). combine(earlier, later):
   *   one operation for two in a row, so typing does not pile up a change per key press.
   *   saveAfterMs: changes are sent once that long has passed without another.
   * onChange(key): a key's shown value changed. onStatus(key, saved): its saving state changed.
   */
  constructor({ client, userId, keys, storage = globalThis.localStorage, onChange = () => {}, onStatus = () => {} }) {
    Object.assign(this, { client, userId, storage, onChange, onStatus });
    this.rules = Object.fromEntries(Object.entries(keys)
      .map(([kind, rules]) => [kind, typeof rules === 'function' ? { reduce: rules } : rules]));
    // key -> { value, revision } as stored, null: no row stored; a key not here is not known yet.
    this.bases = new Map();
    // Tables read whole: a key of theirs without a row has none stored.
    this.readTables = new Set();
    // Tables whose read failed and is being tried again.
    this.unreadTables = new Set();
    this.chains = new Map();
    this.failures = new Map();
    this.timers = new Map();
    this.memoryPending = [];
  }

  rulesFor(key) {
    return this.rules[key.split(':')[0]];
  }

  placeOf(key) {
    // A row of a kind this version does not know (a newer one stored it) is a card row too.
    return this.rulesFor(key)?.place ?? CARD_ROWS;
  }

  /** Whether the teacher's card rows have been read (the start-up's one read). */
  get loaded() {
    return this.readTables.has(CARD_ROWS.table);
  }

  /** The rows of a successful read of `card_state`: every card key not among them has no row. */
  load(rows) {
    for (const key of [...this.bases.keys()]) if (this.placeOf(key) === CARD_ROWS) this.bases.delete(key);
    for (const row of rows) this.bases.set(row.key, { value: row.value, revision: row.revision });
    this.readTables.add(CARD_ROWS.table);
    this.unreadTables.delete(CARD_ROWS.table);
    for (const key of this.keysShown()) this.onChange(key);
    this.saveAll();
  }

  /** A successful read of a key that has a row of its own: row { value, revision }, null: none stored. */
  loadKey(key, row) {
    this.bases.set(key, row);
    this.unreadTables.delete(this.placeOf(key).table);
    this.onChange(key);
    this.save(key);
  }

  /** A read of `key`'s table (no key: the card rows) failed; it is tried again, and meanwhile the key is not known. */
  readFailed(key = null) {
    this.unreadTables.add(key === null ? CARD_ROWS.table : this.placeOf(key).table);
    this.onChange(key);
  }

  /** Whether the stored state of `key` is unknown because its read failed. */
  unreadable(key) {
    return !this.known(key) && this.unreadTables.has(this.placeOf(key).table);
  }

  /** Whether the stored state of `key` is known (from a read or the last load's copy). */
  known(key) {
    return this.bases.has(key) || this.readTables.has(this.placeOf(key).table);
  }

  /** What the last successful load held, for a start without the service. */
  useCached(snapshot) {
    if (this.loaded || !snapshot) return;
    for (const [key, base] of Object.entries(snapshot)) if (this.rulesFor(key)) this.bases.set(key, base);
    for (const key of this.keysShown()) this.onChange(key);
  }

  /** Stored card rows, for the start-up cache (the shared note is not cached). */
  snapshot() {
    const rows = {};
    for (const [key, base] of this.bases) if (base && this.placeOf(key) === CARD_ROWS) rows[key] = base;
    return rows;
  }

  keysShown() {
    return new Set([...this.bases.keys(), ...this.pending().map((entry) => entry.key)]);
  }

  /** The value a card shows: the stored state with every change not yet stored applied. */
  value(key) {
    const base = this.bases.get(key);
    return this.reduce(key, this.pending().filter((entry) => entry.key === key), base ? base.value : undefined);
  }

  reduce(key, entries, start) {
    const { reduce } = this.rulesFor(key);
    return entries.reduce((value, entry) => reduce(value, entry.op), start);
  }

  /** Applies a change now and stores it as soon as the service takes it. */
  change(key, op) {
    const { combine, saveAfterMs } = this.rulesFor(key);
    this.updatePending((entries) => {
      const last = entries.findLastIndex((entry) => entry.key === key);
      // Only a change no dashboard has sent yet can take in the next one.
      if (combine && last >= 0 && !entries[last].sent) {
        return entries.map((entry, i) => (i === last ? { id: newId(), key, op: combine(entry.op, op) } : entry));
      }
      return [...entries, { id: newId(), key, op }];
    });
    this.onChange(key);
    if (!saveAfterMs) {
      this.save(key);
      return;
    }
    clearTimeout(this.timers.get(key));
    this.timers.set(key, setTimeout(() => this.save(key), saveAfterMs));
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
    const stored = Array.isArray(mine)
      ? mine.filter((entry) => entry && typeof entry.key === 'string' && this.rulesFor(entry.key)) : [];
    const ids = new Set(stored.map((entry) => entry.id));
    return [...stored, ...this.memoryPending.filter((entry) => !ids.has(entry.id))];
  }

  updatePending(change) {
    const all = this.readAllPending();
    const mine = Array.isArray(all[this.userId]) ? all[this.userId] : [];
    // Changes kept in this page only (the storage refused them) are not lost by the next write.
    const ids = new Set(mine.map((entry) => entry.id));
    const next = change([...mine, ...this.memoryPending.filter((entry) => !ids.has(entry.id))]);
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
    clearTimeout(this.timers.get(key));
    this.timers.delete(key);
    const previous = this.chains.get(key) || Promise.resolve();
    const next = previous.then(() => this.saveKey(key));
    this.chains.set(key, next);
    return next;
  }

  /** Waits for every save under way, those it leads to included (a retry after a failure is not). */
  async settled() {
    for (;;) {
      const chains = [...this.chains.values()];
      await Promise.all(chains);
      const now = [...this.chains.values()];
      if (now.length === chains.length && now.every((chain, i) => chain === chains[i])) return;
    }
  }

  /** No more saves from this page (signed out, or the page is closing). */
  stop() {
    this.stopped = true;
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
  }

  async saveKey(key) {
    for (;;) {
      // Changes made meanwhile wait for their own pause in typing.
      if (this.stopped || this.timers.has(key)) return;
      const entries = this.pending().filter((entry) => entry.key === key);
      if (entries.length === 0) return;
      // Before the stored state is known nothing is sent: its read saves it.
      if (!this.bases.has(key)) {
        if (this.known(key)) this.bases.set(key, null);
        else return;
      }
      const base = this.bases.get(key);
      const value = this.reduce(key, entries, base ? base.value : undefined);
      const sent = new Set(entries.map((entry) => entry.id));

      // Nothing to write: the changes are already in the stored state.
      if (base && sameValue(value, base.value)) {
        this.stored(key, sent);
        continue;
      }
      this.updatePending((all) => all.map((entry) => (sent.has(entry.id) ? { ...entry, sent: true } : entry)));
      const { table, column, row } = this.placeOf(key);
      const rows = this.client.from(table);
      const { data, error } = base === null
        ? await timed(rows.insert({ ...row(key), [column]: value }).select('revision'))
        : await timed(rows.update({ [column]: value }).match(row(key)).eq('revision', base.revision).select('revision'));

      // 23505: another dashboard stored the first state meanwhile; no row changed: a newer one is stored.
      if ((error && error.code === '23505') || (!error && (!data || data.length === 0))) {
        const fresh = await readRow(this.client.from(table).select(`${column}, revision`).match(row(key)));
        if (fresh.failed) return this.saveFailed(key);
        this.bases.set(key, fresh.row ? { value: fresh.row[column], revision: fresh.row.revision } : null);
        this.onChange(key);
        continue;
      }
      if (error) return this.saveFailed(key);

      this.bases.set(key, { value, revision: data[0].revision });
      this.stored(key, sent);
    }
  }

  // The changes `ids` of `key` are in the stored state: they wait no more.
  stored(key, ids) {
    this.updatePending((all) => all.filter((entry) => !ids.has(entry.id)));
    if (this.failures.has(key)) {
      this.failures.delete(key);
      this.onStatus(key, true);
    }
    this.onChange(key);
  }

  // A failed save says so and tries again by itself: 1, 2, 4 ... 30 s, or when the network returns.
  saveFailed(key) {
    const attempt = this.failures.get(key) ?? 0;
    this.failures.set(key, attempt + 1);
    this.onStatus(key, false);
    retryPause(attempt).then(() => { if (!this.stopped) this.save(key); });
  }

  /** Whether any change of this account waits to be stored (of one of `kinds`, when given). */
  anyUnsaved(kinds = null) {
    return this.pending().some((entry) => kinds === null || kinds.includes(entry.key.split(':')[0]));
  }

  /** Whether any change of `key` waits to be stored. */
  unsaved(key) {
    return this.pending().some((entry) => entry.key === key);
  }
}
