// The expectations board: a work symbol, a traffic light, up to eight task steps and a
// "When you're done:" line. { symbol, light, steps: [{ text, done }], after }.

export const SYMBOLS = [
  { id: 'silent', icon: '🤫', word: 'Silent' },
  { id: 'whisper', icon: '💬', word: 'Whisper' },
  { id: 'partner', icon: '👥', word: 'Partner talk' },
  { id: 'group', icon: '🗣️', word: 'Group talk' },
  { id: 'class', icon: '🙋', word: 'Class discussion' },
];

// Each light has its own shape as well as its colour, so it reads without colour.
export const LIGHTS = [
  { id: 'stop', word: 'Stop', shape: 'octagon', colour: '#d70015' },
  { id: 'wait', word: 'Wait', shape: 'triangle', colour: '#b25000' },
  { id: 'go', word: 'Go', shape: 'circle', colour: '#248a3d' },
];

export const MAX_STEPS = 8;
export const MAX_STEP_LENGTH = 80;

const text = (value, max) => (typeof value === 'string' ? value.slice(0, max) : '');

/** A board read from storage, whatever shape it arrived in. */
export function asBoard(value) {
  const symbol = SYMBOLS.some((s) => s.id === value?.symbol) ? value.symbol : null;
  const light = LIGHTS.some((l) => l.id === value?.light) ? value.light : null;
  const steps = (Array.isArray(value?.steps) ? value.steps : [])
    .slice(0, MAX_STEPS)
    .map((step) => ({ text: text(step?.text, MAX_STEP_LENGTH), done: step?.done === true }));
  return { symbol, light, steps, after: text(value?.after, 200) };
}

/** The steps as typed, one per line: blank lines dropped, at most eight, each kept short. */
export function stepsFromText(lines, previous = []) {
  const done = new Map(previous.map((step) => [step.text, step.done]));
  return String(lines ?? '').split('\n').map((line) => line.trim()).filter((line) => line !== '')
    .slice(0, MAX_STEPS)
    .map((line) => line.slice(0, MAX_STEP_LENGTH))
    .map((line) => ({ text: line, done: done.get(line) === true }));
}

export function applyBoardOp(value, op) {
  const board = asBoard(value);
  switch (op.type) {
    case 'symbol': return { ...board, symbol: op.symbol };
    case 'light': return { ...board, light: op.light };
    case 'steps': return { ...board, steps: asBoard({ steps: op.steps }).steps };
    case 'after': return { ...board, after: text(op.after, 200) };
    case 'tick':
      // A tick names its step by text too, so it never lands on a step typed over since.
      return {
        ...board,
        steps: board.steps.map((step, i) => (i === op.index && step.text === op.text ? { ...step, done: op.done } : step)),
      };
    default: return board;
  }
}
