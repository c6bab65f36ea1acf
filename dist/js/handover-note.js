// The shared handover note as the store keeps it: one row (`teacher_notes`, id 1) that every
// teacher writes. A change is { type: 'text', text, over }: the pad's text, typed over the note
// `over`. Over that very note it replaces it; over a note another dashboard saved meanwhile, that
// note comes first and this text after it, so neither is lost.
export const NOTE_KEY = 'note';
export const NOTE_PLACE = { table: 'teacher_notes', column: 'note_text', row: () => ({ id: 1 }) };
// Note text kept by earlier versions of the dashboard, per account ({ owner: { text, base } }).
export const KEPT_NOTE_KEY = 'slatewise-unsaved-note';
const ANY_OWNER = '*';

export function applyNoteOp(value, op) {
  const stored = typeof value === 'string' ? value : '';
  if (!op || op.type !== 'text' || typeof op.text !== 'string') return stored;
  if (stored === op.over || stored === op.text) return op.text;
  // Typed on after an earlier change was put after a newer note: it goes on from that text.
  if (op.over && stored.endsWith(`\n${op.over}`)) {
    const head = stored.slice(0, stored.length - op.over.length - 1);
    return op.text === '' ? head : `${head}\n${op.text}`;
  }
  // An emptied pad does not empty a note someone else has written since.
  if (op.text === '') return stored;
  // Already stored after the note it was typed on (another dashboard of this account saved it).
  if (stored.endsWith(`\n${op.text}`)) return stored;
  return stored === '' ? op.text : `${stored}\n${op.text}`;
}

/** Typing on before the last change was sent: one change, over the note the first was typed on. */
export function combineNoteOps(earlier, later) {
  return { ...later, over: earlier.over };
}

export const NOTE_SPEC = { reduce: applyNoteOp, combine: combineNoteOps, place: NOTE_PLACE, saveAfterMs: 1000 };

/**
 * Text an earlier version kept for `owner` becomes a change waiting in the store. What it was typed
 * over is not known any more, so it goes after the stored note unless the note already holds it.
 */
export function adoptKeptNote(store, owner, storage = globalThis.localStorage) {
  let all;
  try {
    all = JSON.parse(storage.getItem(KEPT_NOTE_KEY));
  } catch {
    return;
  }
  if (!all || typeof all !== 'object') return;
  if (typeof all.text === 'string') all = { [ANY_OWNER]: all };
  const entry = all[owner] ?? all[ANY_OWNER];
  if (!entry) return;
  if (typeof entry.text === 'string' && entry.text !== '') store.change(NOTE_KEY, { type: 'text', text: entry.text, over: null });
  delete all[owner];
  delete all[ANY_OWNER];
  if (Object.keys(all).length === 0) storage.removeItem(KEPT_NOTE_KEY);
  else storage.setItem(KEPT_NOTE_KEY, JSON.stringify(all));
}
