import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyRoundOp, pickFair, roundStanding, undoLastPick } from '../../dist/js/fair-round.js';
import { absenceOp, absentOn, applyAbsenceOp } from '../../dist/js/absences.js';
import { seeded, names } from './random.mjs';

// Picks `count` times, storing each pick as the card does; returns the pupils in order.
function pickMany(state, pupils, absent, count, random) {
  const picked = [];
  for (let i = 0; i < count; i++) {
    const pick = pickFair(state.value, pupils, absent, random);
    picked.push(pick);
    state.value = applyRoundOp(state.value, pick.op);
  }
  return picked;
}

test('nobody is picked twice before everyone present has been, round after round', () => {
  for (let seed = 1; seed <= 50; seed++) {
    const pupils = names(1 + (seed % 30));
    const absent = pupils.filter((_, i) => i % 7 === 3);
    const present = pupils.filter((pupil) => !absent.includes(pupil));
    const state = { value: undefined };
    const picks = pickMany(state, pupils, absent, present.length * 3, seeded(seed));
    for (let round = 0; round < 3; round++) {
      const slice = picks.slice(round * present.length, (round + 1) * present.length).map((p) => p.pupil);
      assert.deepEqual([...slice].sort(), [...present].sort(), `seed ${seed}, round ${round + 1}`);
      // The first pick of each later round says a new round began; no other does.
      assert.deepEqual(picks.slice(round * present.length, (round + 1) * present.length).map((p) => p.newRound),
        present.map((_, i) => round > 0 && i === 0), `seed ${seed}, round ${round + 1}`);
    }
    assert.deepEqual(roundStanding(state.value, pupils, absent).left, [], 'all picked in the last round');
  }
});

test('undo puts the last pick back into the pool, and only that one', () => {
  const pupils = names(5);
  const state = { value: undefined };
  const [first, second] = pickMany(state, pupils, [], 2, seeded(3));
  const op = undoLastPick(state.value);
  assert.deepEqual(op, { type: 'undo', pupil: second.pupil, round: 1 });
  state.value = applyRoundOp(state.value, op);
  const { left } = roundStanding(state.value, pupils, []);
  assert.equal(left.length, 4);
  assert.ok(left.includes(second.pupil) && !left.includes(first.pupil));
  assert.equal(undoLastPick({ round: 2, picked: [] }), null, 'nothing to undo at the start of a round');
});

test('absent pupils are never picked; back the next day, they are in the pool again', () => {
  const pupils = names(6);
  let marks;
  for (const pupil of pupils.slice(0, 2)) marks = applyAbsenceOp(marks, absenceOp(pupil, '2026-12-17', true));
  marks = applyAbsenceOp(marks, absenceOp(pupils[1], '2026-12-17', false));
  assert.deepEqual(absentOn(marks, '2026-12-17'), [pupils[0]]);
  assert.deepEqual(absentOn(marks, '2026-12-18'), [], 'a mark lasts until the end of its day');

  const state = { value: undefined };
  const picks = pickMany(state, pupils, absentOn(marks, '2026-12-17'), 10, seeded(5)).map((p) => p.pupil);
  assert.ok(!picks.includes(pupils[0]));
  assert.equal(pickFair(undefined, pupils, pupils), null, 'nobody present, nobody picked');
});

test('a roster that changes mid-round: a new pupil joins the pool, a removed one no longer counts', () => {
  const pupils = names(4);
  const state = { value: undefined };
  const picked = pickMany(state, pupils, [], 2, seeded(11)).map((p) => p.pupil);
  const removed = picked[0];
  const changed = [...pupils.filter((pupil) => pupil !== removed), 'Newcomer'];
  const { left, present } = roundStanding(state.value, changed, []);
  assert.equal(present.length, 4);
  assert.equal(left.length, 3);
  assert.ok(left.includes('Newcomer'));
  const rest = pickMany(state, changed, [], 3, seeded(12)).map((p) => p.pupil);
  assert.deepEqual([...rest].sort(), [...left].sort(), 'the round ends with those left, the newcomer among them');
});

test('picks replayed over another dashboard\'s newer round are kept once and never undo that round', () => {
  const a = { round: 1, picked: ['Ann'] };
  assert.deepEqual(applyRoundOp(a, { type: 'pick', pupil: 'Ann', round: 1 }), a, 'a pick stored twice counts once');
  assert.deepEqual(applyRoundOp(a, { type: 'pick', pupil: 'Bo', round: 1 }), { round: 1, picked: ['Ann', 'Bo'] });
  assert.deepEqual(applyRoundOp({ round: 3, picked: ['Cy'] }, { type: 'pick', pupil: 'Bo', round: 2 }),
    { round: 3, picked: ['Cy'] }, 'a pick of an older round is dropped');
  assert.deepEqual(applyRoundOp(a, { type: 'pick', pupil: 'Bo', round: 2 }), { round: 2, picked: ['Bo'] });
  assert.deepEqual(applyRoundOp({ round: 2, picked: ['Ann'] }, { type: 'undo', pupil: 'Ann', round: 1 }),
    { round: 2, picked: ['Ann'] }, 'an undo of an older round is dropped');
});
