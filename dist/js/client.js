// The pages' one way to reach the school's service. Every auth request gives up after a while, so
// a service that never answers reads as unreachable rather than leaving "Connecting..." for ever.
import { REQUEST_TIMEOUT_MS } from './reads.js';
import { clockSample } from './timetable/clock-check.js';

export const AUTH_TIMEOUT_MS = REQUEST_TIMEOUT_MS;
export const UNREACHABLE_TEXT = "Cannot reach the school's service. Check the network and try again.";

function isAuthRequest(input) {
  const address = typeof input === 'string' ? input : (input.url ?? String(input));
  return new URL(address, globalThis.location?.href).pathname.includes('/auth/v1/');
}

// Every answer's Date header against this computer's clock: the board's one school clock.
const clockSamples = [];
const KEPT_SAMPLES = 9;

export function serviceClockSamples() {
  return clockSamples.slice();
}

async function sampledFetch(input, init) {
  const sentAt = Date.now();
  const answer = await globalThis.fetch(input, init);
  const sample = clockSample(sentAt, Date.now(), answer.headers.get('date'));
  if (sample !== null) {
    clockSamples.push(sample);
    if (clockSamples.length > KEPT_SAMPLES) clockSamples.shift();
  }
  return answer;
}

// Table reads carry their own time-out (reads.js); the library's auth calls take none.
export function fetchWithAuthTimeout(input, init = {}) {
  if (!isAuthRequest(input)) return sampledFetch(input, init);
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), AUTH_TIMEOUT_MS);
  const signal = init.signal ? AbortSignal.any([init.signal, controller.signal]) : controller.signal;
  return sampledFetch(input, { ...init, signal }).finally(() => clearTimeout(timer));
}

/**
 * The library's session lock, kept within the page: every request takes it to read the session.
 * The app shows one page in one window, so the browser's cross-tab lock guards nothing here, and
 * in WebKit each of its grants is a trip through the UI process that the start-up's reads queued
 * behind. Holders still run one at a time, in the order they asked.
 */
export function pageLock() {
  let last = Promise.resolve();
  return (name, acquireTimeout, work) => {
    const run = last.then(() => work());
    last = run.catch(() => {});
    return run;
  };
}

/** Adds the client library to the page's head, checked against its integrity hash; rejects when it does not load. */
export function loadClientLibrary(src, integrity) {
  return new Promise((resolve, reject) => {
    const script = document.createElement('script');
    Object.assign(script, { src, integrity, crossOrigin: 'anonymous' });
    script.addEventListener('load', resolve);
    script.addEventListener('error', () => reject(new Error(`the client library ${src} did not load`)));
    document.head.append(script);
  });
}

/** The library's client (loaded by the page's head) with time-outs on every auth call. */
export function createServiceClient(url, key, options = {}) {
  // The library's global, set by the page's head; without it the page stops here.
  return supabase.createClient(url, key, {
    ...options,
    auth: { lock: pageLock(), ...(options.auth ?? {}) },
    global: { ...(options.global ?? {}), fetch: fetchWithAuthTimeout },
  });
}

/** Whether the service's auth answers at all; asked before anyone has signed in. */
export async function serviceReachable(url, key) {
  try {
    const answer = await fetchWithAuthTimeout(`${url}/auth/v1/health`, { headers: { apikey: key } });
    // Only the status matters, but an unread body holds the request open until the page goes.
    await answer.arrayBuffer();
    return answer.status < 500;
  } catch {
    return false;
  }
}

/** A failure of the network or of the service's reach, as opposed to a refusal the user should read. */
export function isUnreachable(error) {
  return error.name === 'AuthRetryableFetchError';
}
