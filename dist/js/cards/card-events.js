// What the dashboard tells its cards: the selected class's names changed ("roster"), or a piece
// of stored card state did ("card-state", with its key; null: any of them). A card asks the
// activity timer to count down to the bell with "timer-run-to" ({ seconds, label }).
import { NOT_LOADED_TEXT, NOT_SAVED_TEXT } from '../status-texts.js';

export function emit(name, detail) {
  document.dispatchEvent(new CustomEvent(`slatewise:${name}`, { detail }));
}

export function on(name, listener) {
  document.addEventListener(`slatewise:${name}`, (event) => listener(event.detail));
}

/**
 * "Not saved yet, retrying..." while a save of any of `keys` has failed and waits to be tried
 * again; "Could not load, retrying..." while their stored state is unknown (the read failed and
 * this machine has no earlier copy).
 */
export function saveStatusText(store, keys) {
  if (keys.some((key) => store.failures.has(key) && store.unsaved(key))) return NOT_SAVED_TEXT;
  if (keys.every((key) => store.unreadable(key))) return NOT_LOADED_TEXT;
  return '';
}
