// The expectations board card: a work symbol and a traffic light, each with a word and a shape as
// well as a colour, task steps ticked off with one click and a "When you're done:" line.
import { LIGHTS, MAX_STEPS, SYMBOLS, applyBoardOp, asBoard, stepsFromText } from '../expectations.js';
import { on, saveStatusText } from './card-events.js';

const KEY = 'expectations';
const TYPING_PAUSE_MS = 800;

export const expectationsCard = {
  id: 'expectations-card',
  title: 'Expectations',
  flag: 'can_set_expectations',
  column: 'Expectations Card',
  fullScreen: true,
  markup: `
    <h3 class="card-title">Expectations</h3>
    <div id="board-now" class="board-now" aria-live="polite"></div>
    <div id="symbol-choices" class="choices" role="group" aria-label="Work symbol"></div>
    <div id="light-choices" class="choices" role="group" aria-label="Traffic light"></div>
    <ol id="steps-list" class="steps-list"></ol>
    <div id="steps-empty" class="card-note">No task steps yet.</div>
    <div id="after-line" class="after-line" hidden><strong>When you're done:</strong> <span id="after-text"></span></div>
    <details id="board-editor">
      <summary>Edit steps</summary>
      <label for="steps-input">Task steps, one per line (up to 8)</label>
      <textarea id="steps-input" rows="4"></textarea>
      <div id="steps-limit" class="card-note"></div>
      <label for="after-input">When you're done:</label>
      <input id="after-input" type="text" maxlength="200">
    </details>
    <div id="expectations-save-status" class="card-status" aria-live="polite"></div>`,
  keys: { [KEY]: applyBoardOp },
  start: initExpectations,
};

function initExpectations({ store }) {
  const el = (id) => document.getElementById(id);
  const board = () => asBoard(store.value(KEY));

  function buildChoices(containerId, choices, chosen, makeContent, pick) {
    const container = el(containerId);
    if (container.childElementCount === 0) {
      for (const choice of choices) {
        const button = document.createElement('button');
        button.className = `choice-btn choice-${choice.id}`;
        button.dataset.choice = choice.id;
        button.append(...makeContent(choice));
        button.addEventListener('click', () => pick(choice.id));
        container.append(button);
      }
    }
    for (const button of container.children) {
      const on = button.dataset.choice === chosen;
      button.setAttribute('aria-pressed', String(on));
      button.classList.toggle('chosen', on);
    }
  }

  const symbolContent = (symbol) => [span('choice-icon', symbol.icon, true), span('choice-word', symbol.word)];
  const lightContent = (light) => [lightShape(light), span('choice-word', light.word)];

  function render() {
    const state = board();
    buildChoices('symbol-choices', SYMBOLS, state.symbol, symbolContent,
      (id) => store.change(KEY, { type: 'symbol', symbol: state.symbol === id ? null : id }));
    buildChoices('light-choices', LIGHTS, board().light, lightContent,
      (id) => store.change(KEY, { type: 'light', light: board().light === id ? null : id }));

    const symbol = SYMBOLS.find((s) => s.id === state.symbol);
    const light = LIGHTS.find((l) => l.id === state.light);
    const now = el('board-now');
    now.replaceChildren();
    if (symbol) now.append(span('board-symbol', `${symbol.icon} ${symbol.word}`));
    if (light) {
      const shown = span(`board-light light-${light.id}`, '');
      shown.append(lightShape(light), ` ${light.word}`);
      now.append(shown);
    }

    const list = el('steps-list');
    // A tick redraws the list: the focus stays on the step it was on.
    const focused = [...list.querySelectorAll('button')].indexOf(document.activeElement);
    list.replaceChildren();
    state.steps.forEach((step, index) => {
      const item = document.createElement('li');
      const box = document.createElement('button');
      box.className = 'step-btn' + (step.done ? ' done' : '');
      box.setAttribute('role', 'checkbox');
      box.setAttribute('aria-checked', String(step.done));
      box.append(span('step-mark', step.done ? '✓' : '', true), span('step-text', step.text));
      box.addEventListener('click', () => store.change(KEY, { type: 'tick', index, text: step.text, done: !step.done }));
      item.append(box);
      list.append(item);
    });
    if (focused >= 0) list.querySelectorAll('button')[Math.min(focused, state.steps.length - 1)]?.focus();
    el('steps-empty').hidden = state.steps.length > 0;
    el('after-text').textContent = state.after;
    el('after-line').hidden = state.after === '';
    // The editors follow the stored board unless the teacher is typing in them.
    if (document.activeElement !== el('steps-input') && !pendingSteps) {
      el('steps-input').value = state.steps.map((step) => step.text).join('\n');
    }
    if (document.activeElement !== el('after-input') && !pendingAfter) el('after-input').value = state.after;
    el('expectations-save-status').textContent = saveStatusText(store, [KEY]);
  }

  // Typing is stored after a pause, not per key.
  let pendingSteps = null;
  let pendingAfter = null;
  el('steps-input').addEventListener('input', () => {
    clearTimeout(pendingSteps);
    pendingSteps = setTimeout(commitSteps, TYPING_PAUSE_MS);
  });
  el('steps-input').addEventListener('blur', commitSteps);
  el('after-input').addEventListener('input', () => {
    clearTimeout(pendingAfter);
    pendingAfter = setTimeout(commitAfter, TYPING_PAUSE_MS);
  });
  el('after-input').addEventListener('blur', commitAfter);

  function commitSteps() {
    clearTimeout(pendingSteps);
    pendingSteps = null;
    const lines = el('steps-input').value;
    const steps = stepsFromText(lines, board().steps);
    const typed = lines.split('\n').filter((line) => line.trim() !== '').length;
    el('steps-limit').textContent = typed > MAX_STEPS ? `Only the first ${MAX_STEPS} steps are kept.` : '';
    if (JSON.stringify(steps) !== JSON.stringify(board().steps)) store.change(KEY, { type: 'steps', steps });
  }

  function commitAfter() {
    clearTimeout(pendingAfter);
    pendingAfter = null;
    const after = el('after-input').value.trim();
    if (after !== board().after) store.change(KEY, { type: 'after', after });
  }

  on('card-state', (key) => { if (key === null || key === KEY) render(); });
  render();
}

function span(className, text, decorative = false) {
  const node = document.createElement('span');
  node.className = className;
  node.textContent = text;
  if (decorative) node.setAttribute('aria-hidden', 'true');
  return node;
}

// Stop is an octagon, Wait a triangle, Go a circle: the shape says it without the colour.
function lightShape(light) {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 20 20');
  svg.setAttribute('class', 'light-shape');
  svg.setAttribute('aria-hidden', 'true');
  const shapes = {
    octagon: ['polygon', { points: '6,1 14,1 19,6 19,14 14,19 6,19 1,14 1,6' }],
    triangle: ['polygon', { points: '10,1 19,18 1,18' }],
    circle: ['circle', { cx: '10', cy: '10', r: '9' }],
  };
  const [tag, attributes] = shapes[light.shape];
  const shape = document.createElementNS(ns, tag);
  for (const [name, value] of Object.entries(attributes)) shape.setAttribute(name, value);
  shape.setAttribute('fill', light.colour);
  svg.append(shape);
  return svg;
}
