import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyBoardOp, asBoard, stepsFromText, MAX_STEPS } from '../../dist/js/expectations.js';
import { apartOp, applyApartOp, pairsOf } from '../../dist/js/keep-apart.js';

test('the board keeps at most eight short steps, and a tick lands only on the step it was meant for', () => {
  const typed = Array.from({ length: 10 }, (_, i) => `Step ${i + 1}`).join('\n') + '\n' + 'x'.repeat(200);
  const steps = stepsFromText(typed);
  assert.equal(steps.length, MAX_STEPS);
  let board = applyBoardOp(undefined, { type: 'steps', steps });
  board = applyBoardOp(board, { type: 'tick', index: 1, text: 'Step 2', done: true });
  assert.deepEqual(board.steps.filter((s) => s.done).map((s) => s.text), ['Step 2']);
  // Another dashboard changed the steps meanwhile: a tick naming the old text does nothing.
  const retyped = applyBoardOp(board, { type: 'steps', steps: stepsFromText('Read\nWrite', board.steps) });
  assert.deepEqual(applyBoardOp(retyped, { type: 'tick', index: 1, text: 'Step 2', done: false }), retyped);
  // Ticks survive a retyping that keeps the step.
  assert.deepEqual(stepsFromText('Step 2\nNew', board.steps), [{ text: 'Step 2', done: true }, { text: 'New', done: false }]);
});

test('a stored board of any shape is read safely', () => {
  assert.deepEqual(asBoard({ symbol: 'shout', light: 'go', steps: 'x', after: 5 }),
    { symbol: null, light: 'go', steps: [], after: '' });
  assert.deepEqual(asBoard(null), { symbol: null, light: null, steps: [], after: '' });
});

test('keep-apart pairs: one pair whichever name comes first, removable, never a pupil with themself', () => {
  let value = applyApartOp(undefined, apartOp('Zoe', 'Ann', true));
  value = applyApartOp(value, apartOp('Ann', 'Zoe', true));
  assert.deepEqual(pairsOf(value), [['Ann', 'Zoe']]);
  value = applyApartOp(value, apartOp('Zoe', 'Ann', false));
  assert.deepEqual(pairsOf(value), []);
  assert.deepEqual(applyApartOp(value, apartOp('Bo', 'Bo', true)), value);
});
