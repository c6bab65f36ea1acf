// The name picker card: a fair round per class (nobody twice before everyone present has been
// picked), today's absences marked from the card, and undo of the last pick.
import { absenceOp, absentOn, dayOf } from '../absences.js';
import { pickFair, roundStanding, undoLastPick } from '../fair-round.js';
import { on, saveStatusText } from './card-events.js';
import { applyRoundOp } from '../fair-round.js';
import { applyAbsenceOp } from '../absences.js';

const SHUFFLE_STEPS = 8;
const SHUFFLE_MS = 80;

export const pickerCard = {
  id: 'picker-card',
  title: 'Name Picker',
  flag: 'can_see_picker',
  column: 'Picker Card',
  fullScreen: true,
  // The class chooser is the board's: the groups card and the vote follow it.
  markup: `
    <h3 class="card-title">Name Picker</h3>
    <select id="roster-dropdown" class="roster-select" aria-label="Class"></select>
    <textarea id="name-list" readonly hidden></textarea>
    <div id="picked-name">---</div>
    <div id="picker-status" class="sr-only" role="status"></div>
    <button id="picker-btn" class="btn btn-blue btn-wide">Pick Randomly</button>
    <div class="picker-extra">
      <div class="picker-round">
        <span id="picker-left" aria-live="polite"></span>
        <button id="picker-undo" class="link-btn" disabled>Undo</button>
      </div>
      <div id="picker-round-note" class="card-note" aria-live="polite"></div>
      <details id="absent-panel">
        <summary id="absent-count">Absent today</summary>
        <ul id="absent-list" class="absent-list"></ul>
      </details>
      <div id="picker-save-status" class="card-status" aria-live="polite"></div>
    </div>`,
  keys: { picker: applyRoundOp, absent: applyAbsenceOp },
  start: initPicker,
};

function initPicker(classroom) {
  const { store } = classroom;
  const el = (id) => document.getElementById(id);
  let shuffling = false;
  let roundNote = '';

  const roundKey = () => `picker:${classroom.classId()}`;
  const absentKey = () => `absent:${classroom.classId()}`;
  const absentToday = () => absentOn(store.value(absentKey()), dayOf());

  function render() {
    const pupils = classroom.pupils();
    const absent = absentToday();
    const { left, present } = roundStanding(store.value(roundKey()), pupils, absent);
    el('picker-left').textContent = present.length === 0
      ? 'Nobody to pick'
      : `${left.length} of ${present.length} left`;
    el('picker-round-note').textContent = roundNote;
    el('picker-undo').disabled = shuffling || !undoLastPick(store.value(roundKey()));
    el('picker-btn').disabled = shuffling;
    el('absent-count').textContent = absent.length === 0 ? 'Absent today' : `Absent today (${absent.length})`;
    renderAbsentList(pupils, new Set(absent));
    el('picker-save-status').textContent =
      saveStatusText(store, [roundKey(), absentKey()]);
  }

  function renderAbsentList(pupils, absent) {
    const list = el('absent-list');
    // The same names: only the ticks change, so the focus stays on the box just toggled.
    if (list.dataset.pupils === JSON.stringify(pupils)) {
      list.querySelectorAll('input').forEach((box, i) => { box.checked = absent.has(pupils[i]); });
      return;
    }
    list.dataset.pupils = JSON.stringify(pupils);
    list.replaceChildren();
    for (const pupil of pupils) {
      const item = document.createElement('li');
      const label = document.createElement('label');
      const box = document.createElement('input');
      box.type = 'checkbox';
      box.checked = absent.has(pupil);
      box.addEventListener('change', () => store.change(absentKey(), absenceOp(pupil, dayOf(), box.checked)));
      label.append(box, ' ', pupil);
      item.append(label);
      list.append(item);
    }
    if (pupils.length === 0) {
      const item = document.createElement('li');
      item.textContent = 'No names in this class yet.';
      list.append(item);
    }
  }

  // The pick is decided first; the names that flash before it are only for show.
  function pickName() {
    if (shuffling) return;
    const pupils = classroom.pupils();
    const absent = absentToday();
    const pick = pickFair(store.value(roundKey()), pupils, absent);
    if (!pick) {
      roundNote = pupils.length === 0 ? '' : 'Everyone is marked absent.';
      render();
      return;
    }
    const key = roundKey();
    const present = pupils.filter((name) => !absent.includes(name));
    // The button is disabled while the names shuffle, which takes the keyboard focus from it.
    const hadFocus = document.activeElement === el('picker-btn');
    shuffling = true;
    roundNote = '';
    render();
    let runs = 0;
    const shuffle = setInterval(() => {
      runs++;
      el('picked-name').textContent = present[Math.floor(Math.random() * present.length)];
      if (runs > SHUFFLE_STEPS) {
        clearInterval(shuffle);
        el('picked-name').textContent = pick.pupil;
        // The flashing names are not read out; the pick is, once.
        el('picker-status').textContent = `Picked: ${pick.pupil}`;
        shuffling = false;
        roundNote = pick.newRound ? 'Everyone has been picked: a new round has started.' : '';
        store.change(key, pick.op);
        render();
        // Unless the teacher has gone on to something else meanwhile (typing in the note, say).
        const focusLost = [null, document.body, el('picker-btn')].includes(document.activeElement);
        if (hadFocus && focusLost) el('picker-btn').focus();
      }
    }, SHUFFLE_MS);
  }

  function undoPick() {
    const op = undoLastPick(store.value(roundKey()));
    if (!op || shuffling) return;
    store.change(roundKey(), op);
    el('picked-name').textContent = '---';
    roundNote = `${op.pupil} is back in the pool.`;
    render();
    // Nothing more to undo: the focus goes back to the picker's own button.
    if (el('picker-undo').disabled) el('picker-btn').focus();
  }

  el('picker-btn').addEventListener('click', pickName);
  el('picker-undo').addEventListener('click', undoPick);
  on('roster', () => { roundNote = ''; render(); });
  on('card-state', (key) => { if (key === null || key === roundKey() || key === absentKey()) render(); });
  render();
}
