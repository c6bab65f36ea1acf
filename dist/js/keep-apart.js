// Pairs of pupils who must never share a group, per class: { pairs: [[a, b], ...] }, each pair
// in name order, so the same two names are one pair whichever was named first.

export function pairsOf(value) {
  if (!value || !Array.isArray(value.pairs)) return [];
  return value.pairs.filter((pair) => Array.isArray(pair) && pair.length === 2 &&
    typeof pair[0] === 'string' && typeof pair[1] === 'string' && pair[0] !== pair[1])
    .map(([a, b]) => ordered(a, b));
}

function ordered(a, b) {
  return a < b ? [a, b] : [b, a];
}

/** The change that keeps `a` and `b` apart, or lets them share a group again. */
export function apartOp(a, b, apart) {
  const [first, second] = ordered(a, b);
  return { type: 'apart', a: first, b: second, apart };
}

export function applyApartOp(value, op) {
  if (op.type !== 'apart' || op.a === op.b) return value;
  const pairs = pairsOf(value).filter(([x, y]) => !(x === op.a && y === op.b));
  if (op.apart) pairs.push([op.a, op.b]);
  return { pairs };
}
