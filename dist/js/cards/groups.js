// The group maker card: the selected class less today's absent pupils, split by group size or by
// number of groups, never putting a kept-apart pair together. The last grouping of each class and
// its pairs are stored, so they are there on another computer and after a restart.
import { absentOn, dayOf } from '../absences.js';
import { groupCount, groupsAsText, makeGroups } from '../grouping.js';
import { apartOp, applyApartOp, pairsOf } from '../keep-apart.js';
import { fillClassSelect } from '../classes.js';
import { on, saveStatusText } from './card-events.js';

export const groupsCard = {
  id: 'groups-card',
  title: 'Groups',
  flag: 'can_make_groups',
  column: 'Groups Card',
  fullScreen: true,
  markup: `
    <h3 class="card-title">Groups</h3>
    <select id="groups-class" class="roster-select" aria-label="Class"></select>
    <div class="groups-controls">
      <select id="groups-mode" aria-label="Split by">
        <option value="size" selected>By group size</option>
        <option value="count">By number of groups</option>
      </select>
      <label><span id="groups-number-label">Pupils per group</span>
        <input id="groups-number" type="number" min="1" max="40" value="4"></label>
    </div>
    <div id="groups-present" class="card-note"></div>
    <ol id="groups-output" class="groups-output"></ol>
    <div id="groups-message" class="card-message" role="status"></div>
    <div class="groups-actions">
      <button id="groups-make" class="btn btn-blue">Make Groups</button>
      <button id="groups-copy" class="preset-btn" disabled>Copy as text</button>
    </div>
    <details id="apart-panel">
      <summary id="apart-count">Keep apart</summary>
      <ul id="apart-list" class="apart-list"></ul>
      <div class="apart-add">
        <select id="apart-first" aria-label="First pupil"></select>
        <select id="apart-second" aria-label="Second pupil"></select>
        <button id="apart-add" class="preset-btn">Keep apart</button>
      </div>
    </details>
    <div id="groups-save-status" class="card-status" aria-live="polite"></div>`,
  keys: { groups: applyGroupsOp, apart: applyApartOp },
  start: initGroups,
};

function initGroups(classroom) {
  const { store } = classroom;
  const el = (id) => document.getElementById(id);
  let message = '';

  const groupsKey = () => `groups:${classroom.classId()}`;
  const apartKey = () => `apart:${classroom.classId()}`;
  const present = () => {
    const absent = new Set(absentOn(store.value(`absent:${classroom.classId()}`), dayOf()));
    return classroom.pupils().filter((pupil) => !absent.has(pupil));
  };
  const storedGroups = () => {
    const value = store.value(groupsKey());
    return Array.isArray(value?.groups) ? value.groups.filter(Array.isArray) : [];
  };

  function render() {
    const groups = storedGroups();
    const list = el('groups-output');
    list.replaceChildren();
    groups.forEach((group, i) => {
      const item = document.createElement('li');
      const title = document.createElement('strong');
      title.textContent = `Group ${i + 1}: `;
      item.append(title, group.join(', '));
      list.append(item);
    });
    el('groups-make').textContent = groups.length > 0 ? 'Regenerate' : 'Make Groups';
    el('groups-copy').disabled = groups.length === 0;
    el('groups-message').textContent = message;
    const absentCount = classroom.pupils().length - present().length;
    el('groups-present').textContent = `${present().length} present` + (absentCount > 0 ? `, ${absentCount} absent` : '');
    renderPairs();
    el('groups-save-status').textContent = saveStatusText(store, [groupsKey(), apartKey()]);
  }

  function renderPairs() {
    const pairs = pairsOf(store.value(apartKey()));
    el('apart-count').textContent = pairs.length === 0 ? 'Keep apart' : `Keep apart (${pairs.length})`;
    const list = el('apart-list');
    list.replaceChildren();
    for (const [a, b] of pairs) {
      const item = document.createElement('li');
      const remove = document.createElement('button');
      remove.className = 'link-btn';
      remove.textContent = 'Remove';
      remove.setAttribute('aria-label', `Remove the pair ${a} and ${b}`);
      remove.addEventListener('click', () => {
        store.change(apartKey(), apartOp(a, b, false));
        // The pair's row is gone: the focus goes on to where pairs are named.
        el('apart-first').focus();
      });
      item.append(`${a} and ${b} `, remove);
      list.append(item);
    }
    for (const id of ['apart-first', 'apart-second']) fillPupilChoice(el(id), classroom.pupils());
  }

  function fillPupilChoice(select, pupils) {
    if (select.dataset.pupils === JSON.stringify(pupils)) return;
    select.dataset.pupils = JSON.stringify(pupils);
    select.replaceChildren(...pupils.map((pupil) => new Option(pupil, pupil)));
  }

  function addPair() {
    const a = el('apart-first').value;
    const b = el('apart-second').value;
    if (!a || !b || a === b) {
      message = 'Choose two different pupils to keep apart.';
      render();
      return;
    }
    message = '';
    store.change(apartKey(), apartOp(a, b, true));
  }

  function make() {
    const pupils = present();
    const number = Number(el('groups-number').value);
    if (!Number.isInteger(number) || number < 1 || number > 40) {
      message = 'Enter a number from 1 to 40.';
      render();
      return;
    }
    if (pupils.length === 0) {
      message = 'No pupils present in this class.';
      render();
      return;
    }
    const bySize = el('groups-mode').value === 'size';
    const { groups, limited } = groupCount(pupils.length, bySize ? { size: number } : { groups: number });
    const result = makeGroups(pupils, groups, pairsOf(store.value(apartKey())));
    if (result.impossible) {
      message = `These pupils cannot all be kept apart in ${groups} ${groups === 1 ? 'group' : 'groups'}. ` +
        'Make more groups or remove a pair.';
    } else if (result.gaveUp) {
      message = 'No grouping found that keeps every pair apart. Make more groups or remove a pair.';
    } else {
      message = limited ? `${pupils.length} pupils make at most ${groups} ${groups === 1 ? 'group' : 'groups'} without anyone alone.` : '';
      store.change(groupsKey(), { type: 'groups', groups: result.groups });
    }
    render();
  }

  async function copyGroups() {
    const text = groupsAsText(storedGroups());
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      // Some engines keep the clipboard API from pages: copy through a selected text area.
      const area = document.createElement('textarea');
      area.value = text;
      area.setAttribute('readonly', '');
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.append(area);
      area.select();
      const copied = document.execCommand('copy');
      area.remove();
      if (!copied) {
        message = 'Could not copy: select the groups and copy them by hand.';
        render();
        return;
      }
    }
    message = 'Copied.';
    render();
  }

  // The picker's class, chosen from either card.
  fillClassSelect(el('groups-class'), '🎒 ');
  el('groups-class').value = classroom.classId();
  el('groups-class').addEventListener('change', () => classroom.choose(el('groups-class').value));
  el('groups-make').addEventListener('click', make);
  el('groups-copy').addEventListener('click', copyGroups);
  el('apart-add').addEventListener('click', addPair);
  el('groups-mode').addEventListener('change', () => {
    el('groups-number-label').textContent = el('groups-mode').value === 'size' ? 'Pupils per group' : 'Number of groups';
  });
  on('class', () => { el('groups-class').value = classroom.classId(); });
  on('roster', () => { message = ''; render(); });
  on('card-state', (key) => {
    if (key === null || [groupsKey(), apartKey(), `absent:${classroom.classId()}`].includes(key)) render();
  });
  render();
}

/** A stored grouping replaced by a newer one. */
export function applyGroupsOp(value, op) {
  return op.type === 'groups' && Array.isArray(op.groups) ? { groups: op.groups } : value;
}
