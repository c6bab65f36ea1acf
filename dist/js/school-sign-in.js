// Signing in with the school's account (RFC 8252): the shell listens on a loopback address, the
// provider's page opens in the teacher's own browser (never in this web view), and the code that
// comes back is exchanged here for a session, with the PKCE verifier only this page holds.
import { fetchWithAuthTimeout, isUnreachable, UNREACHABLE_TEXT } from './client.js';

export const SCHOOL_TEXTS = {
  waiting: "Finish signing in in your browser.",
  finishing: "Signing in...",
  timeout: "Signing in took too long. Try again.",
  refused: "Your school's sign-in did not let you in. Try again, or ask your school's IT.",
  providerUnreachable: "Your school's sign-in service cannot be reached. Check the network and try again in a moment.",
  failed: "Signing in with your school account did not work. Try again.",
};

/** The school's provider as the service lists it (the first besides e-mail and phone), or null. */
export async function schoolProvider(url, key) {
  const answer = await fetchWithAuthTimeout(`${url}/auth/v1/settings`, { headers: { apikey: key } });
  const settings = await answer.json();
  if (!answer.ok) throw new Error(`settings answered ${answer.status}`);
  const external = settings && typeof settings.external === 'object' ? settings.external : {};
  return Object.keys(external).find((name) => external[name] === true && name !== 'email' && name !== 'phone') ?? null;
}

// A refusal's own words when it has some, else plain ones for its kind.
function redirectErrorText({ error, error_description: description }) {
  if (description) return description;
  if (error === 'server_error' || error === 'temporarily_unavailable') return SCHOOL_TEXTS.providerUnreachable;
  if (error === 'access_denied') return SCHOOL_TEXTS.refused;
  return SCHOOL_TEXTS.failed;
}

class SignInStop extends Error {}

const ASK_AGAIN_MS = 250;

// The shell answers at once, {pending: true} while the browser has not come back.
async function answerFromBrowser(bridge, redirectTo) {
  for (;;) {
    const answer = await bridge.invoke('plugin:sign_in|wait', { redirectTo });
    if (!answer.pending) return answer;
    await new Promise((resolve) => setTimeout(resolve, ASK_AGAIN_MS));
  }
}

// The provider's address for this sign-in. Asked as JSON rather than followed in the browser, so
// that a refusal (the provider unknown or unreachable) is shown here at once.
async function providerAddress(authorizeUrl, key) {
  let answer;
  let body = {};
  try {
    answer = await fetchWithAuthTimeout(`${authorizeUrl}&skip_http_redirect=true`, { headers: { apikey: key } });
    body = await answer.json().catch(() => ({}));
  } catch {
    throw new SignInStop(UNREACHABLE_TEXT);
  }
  if (answer.ok && typeof body.url === 'string') return body.url;
  const words = body.msg || body.error_description || body.message;
  if (answer.status >= 500) throw new SignInStop(words || SCHOOL_TEXTS.providerUnreachable);
  throw new SignInStop(words || SCHOOL_TEXTS.failed);
}

/**
 * The school button's flow on the sign-in page. `show(text)` writes the page's message, `signedIn()`
 * moves on as after a password sign-in. The shell's bridge does the native half (plugin:sign_in|...).
 */
export function schoolSignIn({ client, url, key, show, signedIn }) {
  const button = () => document.getElementById('school-btn');
  const cancelButton = () => document.getElementById('school-cancel');
  let provider = null;
  let attempt = 0;

  function setWaiting(waiting) {
    const hadFocus = document.activeElement === button() || document.activeElement === cancelButton();
    button().hidden = waiting;
    cancelButton().hidden = !waiting;
    // The focus follows the one button of the two that is there, so the keyboard is never lost.
    if (hadFocus || waiting) (waiting ? cancelButton() : button()).focus();
  }

  function end(text) {
    // The verifier belongs to this one sign-in; nothing of it stays behind.
    localStorage.removeItem(`${client.auth.storageKey}-code-verifier`);
    button().disabled = false;
    setWaiting(false);
    show(text);
  }

  async function start() {
    const bridge = window.__slatewise;
    if (!provider || !bridge) return;
    const mine = ++attempt;
    setWaiting(true);
    show(SCHOOL_TEXTS.waiting);
    let answer;
    try {
      const { redirectTo } = await bridge.invoke('plugin:sign_in|listen');
      const { data, error } = await client.auth.signInWithOAuth({
        provider, options: { redirectTo, skipBrowserRedirect: true },
      });
      if (error) throw new SignInStop(isUnreachable(error) ? UNREACHABLE_TEXT : error.message);
      await bridge.invoke('plugin:sign_in|open_browser', { url: await providerAddress(data.url, key) });
      answer = await answerFromBrowser(bridge, redirectTo);
    } catch (failure) {
      if (mine !== attempt) return;
      bridge.invoke('plugin:sign_in|cancel').catch(() => {});
      end(failure instanceof SignInStop ? failure.message : SCHOOL_TEXTS.failed);
      return;
    }
    if (mine !== attempt) return;
    if (answer.closed) return end(answer.closed === 'timeout' ? SCHOOL_TEXTS.timeout : "");
    if (!answer.code) return end(redirectErrorText(answer));

    cancelButton().hidden = true;
    button().hidden = false;
    button().disabled = true;
    show(SCHOOL_TEXTS.finishing);
    const { error } = await client.auth.exchangeCodeForSession(answer.code);
    if (error) return end(isUnreachable(error) ? UNREACHABLE_TEXT : error.message);
    signedIn();
  }

  function cancel() {
    window.__slatewise?.invoke('plugin:sign_in|cancel').catch(() => {});
  }

  /** Shows the button once the service names a provider; only the app's shell can open a browser. */
  async function offer() {
    if (!window.__slatewise) return;
    provider = await schoolProvider(url, key).catch(() => null);
    document.getElementById('school-sign-in').hidden = provider === null;
  }

  return { start, cancel, offer };
}
