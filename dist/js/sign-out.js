// What sign-out leaves on this machine: nothing that names a pupil or the teacher. The exceptions
// are what the teacher chose to keep when asked (note text and card changes not yet stored), each
// kept for its own account only, and the session, which the client library removes itself.
import { KEPT_NOTE_KEY } from './handover-note.js';
import { PENDING_KEY } from './card-store.js';

// The note text an earlier version kept is stored by its account's next sign-in, like a card change.
const KEPT_KEYS = new Set([KEPT_NOTE_KEY, PENDING_KEY]);

/** Removes every key of this app's own (the start-up cache, anything a card keeps) but the kept ones. */
export function forgetSignedInData(storage = globalThis.localStorage) {
  for (let i = storage.length - 1; i >= 0; i--) {
    const key = storage.key(i);
    if (key !== null && key.startsWith('slatewise-') && !KEPT_KEYS.has(key)) storage.removeItem(key);
  }
}

/** The question sign-out asks first, or null when nothing would wait on this machine. */
export function unsavedQuestion({ note, cards }) {
  if (note && cards) return 'Your handover note and some card changes are not saved yet. Sign out anyway?';
  if (note) return 'Your handover note is not saved yet. Sign out anyway?';
  if (cards) return 'Some card changes are not saved yet. Sign out anyway?';
  return null;
}
