// Handover-note text typed but not yet stored, kept in this machine's local storage per account:
// it survives a closed window, a crash or a sign-out, and is never shown to another account.
// A copy kept before copies had owners ({ text, base } alone) goes to the first account that reads it.
export const UNSAVED_NOTE_KEY = 'slatewise-unsaved-note';
const ANY_OWNER = '*';

function readAll(storage) {
  try {
    const all = JSON.parse(storage.getItem(UNSAVED_NOTE_KEY));
    if (!all || typeof all !== 'object') return {};
    return typeof all.text === 'string' ? { [ANY_OWNER]: all } : all;
  } catch {
    return {};
  }
}

function writeAll(storage, all) {
  if (Object.keys(all).length === 0) storage.removeItem(UNSAVED_NOTE_KEY);
  else storage.setItem(UNSAVED_NOTE_KEY, JSON.stringify(all));
}

/** The kept text of `owner` ({ text, base }), or null. */
export function readUnsavedNote(owner, storage = globalThis.localStorage) {
  const all = readAll(storage);
  const entry = all[owner] ?? all[ANY_OWNER];
  return entry && typeof entry.text === 'string' ? entry : null;
}

/** Keeps `owner`'s text; throws when the storage refuses it. */
export function keepUnsavedNote(owner, entry, storage = globalThis.localStorage) {
  const all = readAll(storage);
  delete all[ANY_OWNER];
  all[owner] = entry;
  writeAll(storage, all);
}

export function dropUnsavedNote(owner, storage = globalThis.localStorage) {
  const all = readAll(storage);
  delete all[owner];
  delete all[ANY_OWNER];
  writeAll(storage, all);
}
