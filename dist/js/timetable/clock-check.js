// One clock for the whole school: this computer's clock against the service's, from the Date
// header of several answers. A Date header is to the second, so each answer places the service's
// time within a second; the median of several answers is taken, so one slow answer does not move it.

export const TRUST_LIMIT_MS = 30000;
export const SAMPLES_WANTED = 5;

/** One answer: sent and received on this clock, and the service's Date header. Null if unusable. */
export function clockSample(sentAt, receivedAt, dateHeader) {
  const served = Date.parse(dateHeader ?? '');
  if (!Number.isFinite(served) || receivedAt < sentAt) return null;
  return served + 500 - (sentAt + receivedAt) / 2;
}

/** How far the service's clock is ahead of this one, in ms; 0 until it is more than 30 s. */
export function clockOffset(samples) {
  const usable = samples.filter((s) => Number.isFinite(s)).sort((a, b) => a - b);
  if (usable.length === 0) return 0;
  const middle = usable.length >> 1;
  const median = usable.length % 2 ? usable[middle] : (usable[middle - 1] + usable[middle]) / 2;
  return Math.abs(median) > TRUST_LIMIT_MS ? Math.round(median) : 0;
}

/** "This computer's clock is 2 minutes fast; the board uses the school's time", or ''. */
export function clockNote(offset) {
  if (offset === 0) return '';
  const seconds = Math.round(Math.abs(offset) / 1000);
  let amount;
  if (seconds < 90) amount = `${seconds} seconds`;
  else if (seconds < 90 * 60) amount = `${Math.round(seconds / 60)} minutes`;
  else amount = `${Math.round(seconds / 3600)} hour${Math.round(seconds / 3600) === 1 ? '' : 's'}`;
  return `This computer's clock is ${amount} ${offset < 0 ? 'fast' : 'slow'}; the board uses the school's time`;
}
