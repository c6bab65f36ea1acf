// Whether this computer keeps a teacher's session, read from where the client library keeps it,
// before the library is loaded: the sign-in page then goes straight on to the dashboard, which
// checks the session with the service (and sends a teacher it no longer knows back).

/** The library's storage key for the service at `url` (its own default: the host's first label). */
export function sessionStorageKey(url) {
  return `sb-${new URL(url).hostname.split('.')[0]}-auth-token`;
}

/** Whether `storage` holds a session for the service at `url`, whole as the library keeps it. */
export function hasKeptSession(url, storage = globalThis.localStorage) {
  try {
    const session = JSON.parse(storage.getItem(sessionStorageKey(url)));
    return Boolean(session && session.access_token && session.refresh_token && session.expires_at && session.user?.id);
  } catch {
    return false;
  }
}
