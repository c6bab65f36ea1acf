// Reads that fail are retried, never taken for "nothing stored". Shared by the dashboard and the
// control deck.

export const RETRY_FIRST_MS = 1000;
export const RETRY_MAX_MS = 30000;
export const REQUEST_TIMEOUT_MS = 15000;
const retryWakers = new Set();
// (Outside a page, as in the tests' Node, there is no network event to wait for.)
globalThis.window?.addEventListener('online', () => { for (const wake of [...retryWakers]) wake(); });

/** Waits 1, 2, 4 ... up to 30 s by attempt, or until the network comes back. */
export function retryPause(attempt) {
  const delay = Math.min(RETRY_FIRST_MS * 2 ** attempt, RETRY_MAX_MS);
  return new Promise((resolve) => {
    const wake = () => { clearTimeout(timer); retryWakers.delete(wake); resolve(); };
    const timer = setTimeout(wake, delay);
    retryWakers.add(wake);
  });
}

/** A request that hangs counts as failed after a while, like one the network dropped. */
export async function timed(query) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), REQUEST_TIMEOUT_MS);
  try {
    return await query.abortSignal(controller.signal);
  } finally {
    clearTimeout(timer);
  }
}

/** One single-row read: { row } when the service answered (row null: no such row), else { failed }. */
export async function readRow(query) {
  const { data, error } = await timed(query.single());
  if (!error) return { row: data };
  if (error.code === 'PGRST116') return { row: null };
  return { failed: error };
}

/** A read of several rows: { rows } when the service answered, else { failed }. */
export async function readRows(query) {
  const { data, error } = await timed(query);
  if (!error && Array.isArray(data)) return { rows: data };
  return { failed: error || new Error('no rows in the answer') };
}

// Awaits the first try (one already sent, when given); when it fails, onFailure runs and the read
// goes on in the background while wanted() holds, apply taking the answer whenever it comes.
async function untilAnswered(read, apply, onFailure, wanted, sent) {
  const first = await (sent ?? read());
  if (!first.failed) {
    apply(first);
    return;
  }
  if (onFailure) onFailure(first.failed);
  (async () => {
    for (let attempt = 0; ; attempt++) {
      await retryPause(attempt);
      if (!wanted()) return;
      const result = await read();
      if (!result.failed) {
        if (wanted()) apply(result);
        return;
      }
    }
  })();
}

/**
 * A single-row read retried until the service answers; apply gets the row (null: none stored).
 * sent: the first try's readRow, when it went out earlier.
 */
export function readUntilAnswered(makeQuery, apply, onFailure, wanted = () => true, sent = undefined) {
  return untilAnswered(() => readRow(makeQuery()), (result) => apply(result.row), onFailure, wanted, sent);
}

/** The same for a read of several rows; apply gets the list (sent: a readRows gone out earlier). */
export function readAllUntilAnswered(makeQuery, apply, onFailure, wanted = () => true, sent = undefined) {
  return untilAnswered(() => readRows(makeQuery()), (result) => apply(result.rows), onFailure, wanted, sent);
}

/** Only the service saying so ends a session: a network error, a time-out or a 5xx does not. */
export function isTransientAuthError(error) {
  const status = error.status;
  return error.name === 'AuthRetryableFetchError' || !status || status >= 500 || status === 408 || status === 429;
}
