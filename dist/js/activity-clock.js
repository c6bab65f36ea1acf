// The activity timer's time, read from the clock rather than counted in ticks: an engine delays or
// drops the ticks of a page nobody can see (minimised, covered, the screen locked, the laptop
// asleep), and the timer must be right again the moment the page shows.
//
// The count runs down from the activity's length, rests one second at 00:00, then counts the
// overtime up from +00:00.

/** The position `elapsed` whole seconds into an activity of `total` seconds. */
export function timerReading(total, elapsed) {
  if (elapsed <= total) return { overtime: false, seconds: total - elapsed };
  return { overtime: true, seconds: elapsed - total - 1 };
}

/** A stopwatch over `now()` (milliseconds): start, stop, restart from zero; elapsed() in whole seconds. */
export function createStopwatch(now = () => Date.now()) {
  let banked = 0; // milliseconds run before the current run
  let since = null; // when the current run started, or null while stopped
  // A clock set back (by hand or by the network's time) never makes the count go backwards.
  const running = () => (since === null ? 0 : Math.max(0, now() - since));
  return {
    get running() { return since !== null; },
    start() { if (since === null) since = now(); },
    stop() {
      banked += running();
      since = null;
    },
    restart() {
      banked = 0;
      if (since !== null) since = now();
    },
    elapsed: () => Math.floor((banked + running()) / 1000),
    /** Milliseconds until the whole-second count next changes. */
    untilNextSecond: () => 1000 - ((banked + running()) % 1000),
  };
}
