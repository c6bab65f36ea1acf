// Splitting the pupils present into groups: sizes that differ by at most one, and no pair that
// must be kept apart in the same group. Pure functions; `random` returns a number in [0, 1).

// Pupils weighed before the search gives up; the worst case stays far below a frame.
export const SEARCH_BUDGET = 2000;

/**
 * How many groups to make of `count` pupils, asked for as { size } (pupils per group) or
 * { groups } (number of groups). A group of one only when the class has one pupil.
 * Returns { groups, limited } where limited says the request could not be met as asked.
 */
export function groupCount(count, request) {
  if (count <= 1) return { groups: count, limited: false };
  const most = Math.floor(count / 2);
  const wanted = request.size !== undefined
    ? Math.ceil(count / Math.max(2, Math.floor(request.size)))
    : Math.max(1, Math.floor(request.groups));
  const groups = Math.min(wanted, most);
  return { groups, limited: groups !== wanted };
}

/** Sizes of `groups` groups of `count` pupils: the leftovers spread one each over the first groups. */
export function groupSizes(count, groups) {
  const base = Math.floor(count / groups);
  return Array.from({ length: groups }, (_, i) => base + (i < count % groups ? 1 : 0));
}

function shuffled(items, random) {
  const copy = [...items];
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [copy[i], copy[j]] = [copy[j], copy[i]];
  }
  return copy;
}

/**
 * Groups `pupils` into `groups` groups keeping every pair of `apart` ([[a, b], ...]) in different
 * groups. Returns { groups: [[names]] }, or { impossible: true } when no grouping exists, or
 * { gaveUp: true } when the search ran out of budget without deciding.
 */
export function makeGroups(pupils, groups, apart = [], random = Math.random, budget = SEARCH_BUDGET) {
  if (groups <= 0 || pupils.length === 0) return { groups: [] };
  const sizes = groupSizes(pupils.length, groups);
  const present = new Set(pupils);
  const conflicts = new Map();
  for (const [a, b] of apart) {
    if (a === b || !present.has(a) || !present.has(b)) continue;
    if (!conflicts.has(a)) conflicts.set(a, new Set());
    if (!conflicts.has(b)) conflicts.set(b, new Set());
    conflicts.get(a).add(b);
    conflicts.get(b).add(a);
  }

  // Only pupils with a pair need the search; the others fill the seats left afterwards.
  const waiting = new Set(shuffled([...conflicts.keys()], random));
  const members = sizes.map(() => []);
  const groupOf = new Map();
  let steps = 0;

  // blocked.get(pupil)[g]: how many of the pupil's pairs sit in group g already.
  const blocked = new Map([...conflicts.keys()].map((pupil) => [pupil, new Array(sizes.length).fill(0)]));
  const join = (pupil, g, change) => {
    for (const other of conflicts.get(pupil)) blocked.get(other)[g] += change;
  };

  // Groups `pupil` may still join: a free seat and nobody to be kept from.
  const openTo = (pupil) => {
    const open = [];
    const against = blocked.get(pupil);
    for (let g = 0; g < sizes.length; g++) {
      if (members[g].length < sizes[g] && against[g] === 0) open.push(g);
    }
    return open;
  };

  // Most constrained first (fewest open groups, then most pairs); a pupil with none fails at once.
  const place = () => {
    if (waiting.size === 0) return true;
    let pupil = null;
    let options = null;
    for (const candidate of waiting) {
      if (++steps > budget) return null;
      const open = openTo(candidate);
      if (open.length === 0) return false;
      if (!options || open.length < options.length ||
          (open.length === options.length && conflicts.get(candidate).size > conflicts.get(pupil).size)) {
        pupil = candidate;
        options = open;
      }
    }
    waiting.delete(pupil);
    const triedEmpty = new Set();
    for (const g of shuffled(options, random)) {
      // Empty groups of one size are alike: trying one of them covers the rest.
      if (members[g].length === 0) {
        if (triedEmpty.has(sizes[g])) continue;
        triedEmpty.add(sizes[g]);
      }
      members[g].push(pupil);
      groupOf.set(pupil, g);
      join(pupil, g, 1);
      const placed = place();
      if (placed !== false) return placed;
      join(pupil, g, -1);
      members[g].pop();
      groupOf.delete(pupil);
    }
    waiting.add(pupil);
    return false;
  };

  const found = place();
  if (found === null) return { gaveUp: true };
  if (found === false) return { impossible: true };

  const seats = [];
  sizes.forEach((size, g) => { for (let k = members[g].length; k < size; k++) seats.push(g); });
  const free = shuffled(pupils.filter((pupil) => !groupOf.has(pupil)), random);
  free.forEach((pupil, k) => members[seats[k]].push(pupil));
  return { groups: shuffled(members.map((group) => shuffled(group, random)), random) };
}

/** The groups as plain text, for pasting into a message or a document. */
export function groupsAsText(groups) {
  return groups.map((group, i) => `Group ${i + 1}: ${group.join(', ')}`).join('\n');
}
