// The handover note every teacher of the school shares, saved through the store like every card:
// a second after typing stops, only over the note it was typed on, and kept on this machine until
// the service has it.
import { NOTE_KEY, NOTE_SPEC, adoptKeptNote } from '../handover-note.js';
import { NOT_LOADED_TEXT, NOT_SAVED_TEXT } from '../status-texts.js';
import { on } from './card-events.js';

const SAVED_TEXT = 'Saved to Cloud ✓';
const SAVED_SHOWN_MS = 2000;

export const noteCard = {
  id: 'notes-card',
  title: 'Teacher Handover Notes',
  flag: null,
  markup: `
    <h3 class="card-title card-title-tight">Teacher Handover Notes</h3>
    <p class="card-intro">Leave a room note for the next incoming teacher.</p>
    <textarea id="staff-notepad" aria-label="Teacher Handover Notes" placeholder="Type room updates here..."></textarea>
    <div id="save-status-text" class="save-indicator" role="status">${SAVED_TEXT}</div>`,
  keys: { [NOTE_KEY]: NOTE_SPEC },
  start: initNote,
};

function initNote({ store, userId }) {
  const pad = document.getElementById('staff-notepad');
  const indicator = document.getElementById('save-status-text');
  // Text typed (or left by an earlier start) that has not yet been confirmed stored.
  let awaitingSave = false;
  let hideTimer = null;

  function show(text, colour) {
    clearTimeout(hideTimer);
    indicator.style.opacity = '1';
    // The same text again is not news: a screen reader hears "Typing..." once, not per key.
    if (indicator.textContent !== text) indicator.textContent = text;
    indicator.style.color = colour;
  }

  function hide() {
    indicator.style.opacity = '0';
  }

  function render() {
    const text = store.value(NOTE_KEY) ?? '';
    if (pad.value !== text) pad.value = text;
    if (store.unsaved(NOTE_KEY)) {
      awaitingSave = true;
      if (store.failures.has(NOTE_KEY) || !store.known(NOTE_KEY)) show(NOT_SAVED_TEXT, 'var(--danger)');
      return;
    }
    if (awaitingSave) {
      awaitingSave = false;
      show(SAVED_TEXT, 'var(--ok)');
      hideTimer = setTimeout(hide, SAVED_SHOWN_MS);
    } else if (store.unreadable(NOTE_KEY)) {
      show(NOT_LOADED_TEXT, 'var(--danger)');
    } else if (indicator.textContent === NOT_LOADED_TEXT) {
      hide();
    }
  }

  // "Typing..." until the save a second later, unless saving is already known to fail.
  pad.addEventListener('input', () => {
    show('Typing...', 'var(--secondary)');
    store.change(NOTE_KEY, { type: 'text', over: store.value(NOTE_KEY) ?? '', text: pad.value });
  });
  on('card-state', (key) => { if (key === null || key === NOTE_KEY) render(); });
  adoptKeptNote(store, userId);
  render();
}
