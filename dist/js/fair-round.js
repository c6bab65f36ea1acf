// The name picker's fair round: nobody is picked twice before everyone present has been picked.
// State of one class: { round, picked: [names picked this round, in order] }. Pure functions;
// `random` returns a number in [0, 1).

export const EMPTY_ROUND = Object.freeze({ round: 1, picked: [] });

/** A round read from storage, whatever shape it arrived in. */
export function asRound(value) {
  const round = Number.isInteger(value?.round) && value.round > 0 ? value.round : 1;
  const picked = Array.isArray(value?.picked) ? value.picked.filter((name) => typeof name === 'string') : [];
  return { round, picked };
}

/** Present pupils still to be picked this round, and how many are present. */
export function roundStanding(value, pupils, absent = []) {
  const { picked } = asRound(value);
  const away = new Set(absent);
  const present = pupils.filter((name) => !away.has(name));
  const done = new Set(picked);
  return { left: present.filter((name) => !done.has(name)), present };
}

/**
 * Picks one present pupil not yet picked this round; when none is left, a new round starts.
 * Returns { pupil, op } (op: the change to store, see applyRoundOp), or null when nobody is present.
 */
export function pickFair(value, pupils, absent, random = Math.random) {
  const state = asRound(value);
  const { left, present } = roundStanding(state, pupils, absent);
  if (present.length === 0) return null;
  const newRound = left.length === 0;
  const pool = newRound ? present : left;
  const pupil = pool[Math.min(pool.length - 1, Math.floor(random() * pool.length))];
  return { pupil, newRound, op: { type: 'pick', pupil, round: newRound ? state.round + 1 : state.round } };
}

/** The change that puts the last pick of this round back into the pool, or null. */
export function undoLastPick(value) {
  const state = asRound(value);
  const pupil = state.picked[state.picked.length - 1];
  return pupil === undefined ? null : { type: 'undo', pupil, round: state.round };
}

/**
 * Applies one stored change. Changes are replayed over whatever another dashboard stored in
 * between, so each one says which round it belongs to and is harmless when applied again.
 */
export function applyRoundOp(value, op) {
  const state = asRound(value);
  if (op.type === 'pick') {
    if (op.round > state.round) return { round: op.round, picked: [op.pupil] };
    if (op.round === state.round && !state.picked.includes(op.pupil)) {
      return { round: state.round, picked: [...state.picked, op.pupil] };
    }
    return state;
  }
  if (op.type === 'undo' && op.round === state.round) {
    return { round: state.round, picked: state.picked.filter((name) => name !== op.pupil) };
  }
  return state;
}
