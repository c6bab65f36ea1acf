// What the last successful start-up showed (profile, rosters, sounds, card state), so a room
// without network still gets its cards. Nothing is written once signing out has begun.
const DASHBOARD_CACHE_KEY = 'slatewise-dashboard-cache';
let leaving = false;

export function readCache() {
  try {
    return JSON.parse(localStorage.getItem(DASHBOARD_CACHE_KEY)) || {};
  } catch {
    return {};
  }
}

export function updateCache(change) {
  if (leaving) return;
  const cache = readCache();
  change(cache);
  try { localStorage.setItem(DASHBOARD_CACHE_KEY, JSON.stringify(cache)); } catch { /* storage full: keep going */ }
}

/** Signing out: nothing more is written to this machine's storage. */
export function stopCaching() {
  leaving = true;
}
