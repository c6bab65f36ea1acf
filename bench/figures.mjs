// What every benchmark prints beside its figures: the median of a series and the machine's load.
import { loadavg } from 'node:os';

/** The middle of `xs`, or the mean of the two middle values. */
export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
}

/** The load average over 1, 5 and 15 minutes. */
export const loadAverage = () => loadavg().map((l) => l.toFixed(2)).join(' ');
