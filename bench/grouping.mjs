// Group making in the page's own code, timed in Node against a display frame (16 ms): a class of
// 40 with 10 pairs kept apart (the common case), and dense webs of pairs where the search decides
// "impossible" or gives up (the worst case its budget allows). Prints figures; asserts nothing.
import { makeGroups, SEARCH_BUDGET } from '../dist/js/grouping.js';

const FRAME_MS = 16;
const pupils = Array.from({ length: 40 }, (_, i) => `Pupil ${i + 1}`);

function seeded(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = Math.imul(a ^ (a >>> 15), a | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Median and slowest CPU time of `runs` calls, in milliseconds, after a warm-up like a page's first
// clicks. CPU time, so that a shared machine's other work does not count as the search's.
function time(runs, call) {
  for (let i = 0; i < 20; i++) call(i);
  const times = [];
  for (let i = 0; i < runs; i++) {
    const start = process.cpuUsage();
    call(i);
    const used = process.cpuUsage(start);
    times.push((used.user + used.system) / 1000);
  }
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(runs / 2)], slowest: times[runs - 1] };
}

const tenPairs = Array.from({ length: 10 }, (_, i) => [pupils[i], pupils[i + 20]]);
const common = time(2000, (i) => makeGroups(pupils, 8, tenPairs, seeded(i)));

const outcomes = {};
const worst = time(300, (i) => {
  const random = seeded(1000 + i);
  const pairs = [];
  for (let a = 0; a < 40; a++) for (let b = a + 1; b < 40; b++) if (random() < 0.3) pairs.push([pupils[a], pupils[b]]);
  const result = makeGroups(pupils, 3 + (i % 6), pairs, random);
  const kind = result.groups ? 'grouped' : result.impossible ? 'impossible' : 'gave up';
  outcomes[kind] = (outcomes[kind] ?? 0) + 1;
});

const row = (what, t) => `${what.padEnd(58)} median ${t.median.toFixed(3)} ms, slowest ${t.slowest.toFixed(3)} ms` +
  `  | a frame: ${FRAME_MS} ms  | ratio ${(t.slowest / FRAME_MS).toFixed(3)}x (target: well under 1)`;
console.log(row('40 pupils, 8 groups, 10 pairs kept apart (2,000 runs)', common));
console.log(row(`40 pupils, dense pairs (30%), 3-8 groups (300 runs)`, worst));
console.log(`  dense cases: ${JSON.stringify(outcomes)}; search budget ${SEARCH_BUDGET} pupils weighed`);
