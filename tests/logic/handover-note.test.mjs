// The handover note's merge: text typed over the note it was read at replaces it; over a note
// saved meanwhile by another dashboard, that note comes first and this text after it, never twice.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { applyNoteOp, combineNoteOps } from '../../dist/js/handover-note.js';

const typed = (over, text) => ({ type: 'text', over, text });

test('a typed text over the stored note', () => {
  const cases = [
    { why: 'typed over this very note: replaces it', stored: 'Room 6', op: typed('Room 6', 'Room 6, blinds'), is: 'Room 6, blinds' },
    { why: 'nothing stored yet', stored: undefined, op: typed('', 'Bus late'), is: 'Bus late' },
    { why: 'a note saved meanwhile: it first, then this text', stored: 'Room 6, chairs', op: typed('Room 6', 'Room 6, plant'),
      is: 'Room 6, chairs\nRoom 6, plant' },
    { why: 'typed before the note was read', stored: 'Room 7', op: typed('', 'Bus late'), is: 'Room 7\nBus late' },
    { why: 'this very text already stored (its answer was lost)', stored: 'Room 6, blinds', op: typed('Room 6', 'Room 6, blinds'),
      is: 'Room 6, blinds' },
    { why: 'already stored after the note it was typed on', stored: 'Room 7\nBus late', op: typed('', 'Bus late'), is: 'Room 7\nBus late' },
    { why: 'typed on after an earlier change went after a newer note', stored: 'Room 6, chairs\nRoom 6, b',
      op: typed('Room 6, b', 'Room 6, blinds'), is: 'Room 6, chairs\nRoom 6, blinds' },
    { why: 'an emptied pad empties the note it was typed over', stored: 'Room 6', op: typed('Room 6', ''), is: '' },
    { why: 'an emptied pad keeps a note written since', stored: 'Room 6, chairs', op: typed('Room 6', ''), is: 'Room 6, chairs' },
    { why: 'a text kept by an earlier version (what it was typed over unknown)', stored: 'Room 6', op: typed(null, 'Left over'),
      is: 'Room 6\nLeft over' },
    { why: 'not a note change', stored: 'Room 6', op: { type: 'pick', pupil: 'Ann' }, is: 'Room 6' },
  ];
  for (const c of cases) assert.equal(applyNoteOp(c.stored, c.op), c.is, c.why);
});

test('typing on before a save went out is one change over the note the typing started on', () => {
  const first = typed('Room 6', 'Room 6, b');
  const combined = combineNoteOps(first, typed('Room 6, b', 'Room 6, blinds'));
  assert.deepEqual(combined, typed('Room 6', 'Room 6, blinds'));
  // The same result as the two applied one after the other, over the note or a newer one.
  for (const stored of ['Room 6', 'Room 6, chairs']) {
    assert.equal(applyNoteOp(stored, combined), applyNoteOp(applyNoteOp(stored, first), typed('Room 6, b', 'Room 6, blinds')));
  }
});
