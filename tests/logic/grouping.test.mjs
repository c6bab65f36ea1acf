import { test } from 'node:test';
import assert from 'node:assert/strict';
import { groupCount, groupSizes, groupsAsText, makeGroups } from '../../dist/js/grouping.js';
import { seeded, names } from './random.mjs';

test('group counts: by size or by number, never a group of one unless the class is one pupil', () => {
  const cases = [
    // pupils, request, groups, limited
    [28, { size: 4 }, 7, false],
    [10, { size: 4 }, 3, false],
    [3, { size: 2 }, 1, true],
    [5, { size: 2 }, 2, true],
    [1, { size: 4 }, 1, false],
    [0, { size: 4 }, 0, false],
    [7, { size: 1 }, 3, true],
    [9, { groups: 3 }, 3, false],
    [5, { groups: 4 }, 2, true],
    [2, { groups: 2 }, 1, true],
    [40, { groups: 10 }, 10, false],
  ];
  for (const [pupils, request, groups, limited] of cases) {
    assert.deepEqual(groupCount(pupils, request), { groups, limited }, `${pupils} pupils, ${JSON.stringify(request)}`);
  }
});

// Every property of a grouping the card shows, for one class.
function checkGrouping(result, present, pairs, groups, label) {
  assert.ok(result.groups, `${label}: expected groups, got ${JSON.stringify(result)}`);
  assert.equal(result.groups.length, groups, `${label}: number of groups`);
  const placed = result.groups.flat();
  assert.deepEqual([...placed].sort(), [...present].sort(), `${label}: every present pupil exactly once`);
  const sizes = result.groups.map((group) => group.length);
  assert.ok(Math.max(...sizes) - Math.min(...sizes) <= 1, `${label}: sizes ${sizes}`);
  if (present.length > 1) assert.ok(Math.min(...sizes) >= 2, `${label}: a group of one in ${sizes}`);
  const groupOf = new Map(result.groups.flatMap((group, g) => group.map((pupil) => [pupil, g])));
  for (const [a, b] of pairs) {
    if (groupOf.has(a) && groupOf.has(b)) assert.notEqual(groupOf.get(a), groupOf.get(b), `${label}: ${a} and ${b} together`);
  }
}

test('random classes: present pupils once each, no absent pupil, pairs apart, sizes within one', () => {
  let decided = 0;
  for (let seed = 1; seed <= 600; seed++) {
    const random = seeded(seed);
    const roster = names(1 + Math.floor(random() * 40));
    const absent = new Set(roster.filter(() => random() < 0.15));
    const present = roster.filter((pupil) => !absent.has(pupil));
    const pairs = [];
    const pairCount = Math.floor(random() * 12);
    for (let k = 0; k < pairCount && roster.length > 1; k++) {
      const a = roster[Math.floor(random() * roster.length)];
      const b = roster[Math.floor(random() * roster.length)];
      if (a !== b) pairs.push([a, b]);
    }
    const request = random() < 0.5 ? { size: 2 + Math.floor(random() * 5) } : { groups: 1 + Math.floor(random() * 8) };
    const { groups } = groupCount(present.length, request);
    const result = makeGroups(present, groups, pairs, random);
    const label = `seed ${seed}`;
    if (result.impossible || result.gaveUp) continue;
    decided++;
    checkGrouping(result, present, pairs, groups, label);
    assert.ok(result.groups.flat().every((pupil) => !absent.has(pupil)), `${label}: an absent pupil was grouped`);
  }
  assert.ok(decided > 500, `only ${decided} of 600 classes were grouped`);
});

test('a grouping that cannot exist is reported, whichever way it is asked', () => {
  const trio = [['A', 'B'], ['B', 'C'], ['A', 'C']];
  assert.deepEqual(makeGroups(['A', 'B', 'C', 'D'], 2, trio), { impossible: true });
  // Five who must all be apart, four groups, a full class around them.
  const roster = names(40);
  const five = roster.slice(0, 5);
  const clique = five.flatMap((a, i) => five.slice(i + 1).map((b) => [a, b]));
  assert.deepEqual(makeGroups(roster, 4, clique, seeded(7)), { impossible: true });
  // Seats, not only pairs: three groups of two cannot hold four pupils who all avoid one another's partner.
  const pairsAll = [['A', 'B'], ['A', 'C'], ['A', 'D'], ['A', 'E'], ['A', 'F']];
  const result = makeGroups(['A', 'B', 'C', 'D', 'E', 'F'], 3, pairsAll);
  assert.deepEqual(result, { impossible: true });
});

test('the worst case ends: a dense web of pairs is decided or given up, never searched for ever', () => {
  const roster = names(40);
  const random = seeded(99);
  const pairs = [];
  for (let i = 0; i < roster.length; i++) {
    for (let j = i + 1; j < roster.length; j++) if (random() < 0.3) pairs.push([roster[i], roster[j]]);
  }
  // With a tiny budget the search gives up and says so.
  assert.deepEqual(makeGroups(roster, 6, pairs, seeded(1), 50), { gaveUp: true });
  for (let groups = 2; groups <= 20; groups++) {
    const result = makeGroups(roster, groups, pairs, seeded(groups));
    assert.ok(result.impossible || result.gaveUp || result.groups, `${groups} groups: ${JSON.stringify(result)}`);
    if (result.groups) checkGrouping(result, roster, pairs, groups, `${groups} groups`);
  }
});

test('Regenerate gives other groups, and the text copy names every group', () => {
  const roster = names(24);
  const first = makeGroups(roster, 6, [], seeded(1));
  const second = makeGroups(roster, 6, [], seeded(2));
  assert.notDeepEqual(first.groups, second.groups);
  assert.deepEqual(groupSizes(10, 3), [4, 3, 3]);
  assert.equal(groupsAsText([['Ann', 'Bo'], ['Cy', 'Di']]), 'Group 1: Ann, Bo\nGroup 2: Cy, Di');
});
