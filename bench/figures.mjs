// What every benchmark prints beside its figures: the median of a series and the machine's load.
import { loadavg } from 'node:os';

/** The middle of `xs`, or the mean of the two middle values. */
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

/** The load average over 1, 5 and 15 minutes. */
export const loadAverage = () => loadavg().map((l) => l.toFixed(2)).join(' ');

/**
 * Measures each candidate once unmeasured (the session's first-use costs), then `runs` rounds with
 * who goes first rotated each round; prints the load before and after, and each round through
 * `describe`. Answers each candidate's results in round order.
 */
export async function alternate(names, runs, measure, describe) {
  const results = Object.fromEntries(names.map((n) => [n, []]));
  for (const name of names) await measure(name);
  console.log(`load average (1, 5, 15 min) before: ${loadAverage()}`);
  for (let run = 0; run < runs; ++run) {
    for (const name of names.map((_, i) => names[(i + run) % names.length])) results[name].push(await measure(name));
    console.log(`run ${run + 1}: ` + names.map((n) => `${n} ${describe(results[n][run])}`).join(', '));
  }
  console.log(`load average (1, 5, 15 min) after: ${loadAverage()}`);
  return results;
}
