// Signing in with a school account: the pinned client (PKCE) and the service, against a real
// OpenID Connect provider over TLS. The provider's token endpoint can be made to answer a forged,
// expired or replayed ID token; every refusal must reach the app's loopback address as an error,
// never as a code.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { createClient } from '@supabase/supabase-js';

import { KEY } from '../support/backend.mjs';
import { memoryStorage } from '../support/memory-storage.mjs';
import { decodeJwt, signJwt, startProvider } from '../support/oidc-provider.mjs';
import { freePort, startService } from './lib.mjs';
import { MODULE_CARDS } from '../../dist/js/cards/list.js';

const BINARY = process.env.SLATEWISE_TEST_BACKEND;
const REDIRECT = 'http://127.0.0.1:45678/signed-in?state=app-state-1';
const PASSWORD_ACCOUNT = 'An account with this e-mail already exists. Sign in with your password.';

let provider;
let service;

function backend(...args) {
  return execFileSync(BINARY, [...args, '--data-dir', service.dataDir], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
}

before(async () => {
  provider = await startProvider();
  service = await startService(['--provider-ca-file', provider.caFile]);
  const add = ['provider', 'add', '--issuer', provider.issuer, '--client-id', provider.clientId,
    '--client-secret-file', provider.clientSecretFile];
  backend(...add, '--name', 'school');
  // The same provider once more, as the school's own directory whose addresses may be linked.
  backend(...add, '--name', 'directory', '--link-existing-accounts');
  // A provider nobody answers for.
  backend('provider', 'add', '--name', 'gone', '--issuer', `https://127.0.0.1:${await freePort()}`,
    '--client-id', 'slatewise', '--client-secret-file', provider.clientSecretFile);
  backend('signup-domains', 'add', 'school.test');
});

after(async () => {
  await service?.stop();
  await provider?.stop();
});

function pkceClient() {
  const storage = memoryStorage();
  const client = createClient(service.url, KEY, {
    auth: { flowType: 'pkce', storage, persistSession: true, autoRefreshToken: false, detectSessionInUrl: false },
  });
  // The verifier the client keeps for the exchange (JSON of "verifier" or "verifier/type").
  const verifier = () => {
    const item = storage.getItem('sb-127-auth-token-code-verifier');
    if (!item) throw new Error('the client kept no code verifier');
    return JSON.parse(item).split('/')[0];
  };
  return { client, verifier };
}

async function exchangeRaw(code, verifier) {
  const answer = await fetch(`${service.url}/auth/v1/token?grant_type=pkce`, {
    method: 'POST',
    headers: { apikey: KEY, 'content-type': 'application/json' },
    body: JSON.stringify({ auth_code: code, code_verifier: verifier }),
  });
  return { status: answer.status, body: await answer.json() };
}

/** One sign-in as the app makes it: the client's authorize address, opened in a browser (the
 *  pinned client adds no skip_http_redirect, so the service redirects), the provider's form, and
 *  the exchange of the code returned. */
async function signIn(user, { name = 'school', redirectTo = REDIRECT, rewrite, beforeExchange } = {}) {
  const { client, verifier } = pkceClient();
  const { data, error } = await client.auth.signInWithOAuth({ provider: name, options: { redirectTo, skipBrowserRedirect: true } });
  assert.equal(error, null);
  let location;
  try {
    location = await provider.loginThroughForm(data.url, user, { rewrite });
  } catch (failure) {
    if (!failure.status) throw failure;
    return { page: failure };
  }
  const back = new URL(location);
  const code = back.searchParams.get('code');
  if (!code) return { back, error: back.searchParams.get('error'), description: back.searchParams.get('error_description') };
  const kept = verifier();
  if (beforeExchange) await beforeExchange(code, kept);
  const exchanged = await client.auth.exchangeCodeForSession(code);
  return { back, code, verifier: kept, client, session: exchanged.data.session, exchangeError: exchanged.error };
}

// Token-endpoint tampering: the provider's honest ID token, re-made as a case needs.
const resigned = (change, key = () => provider.keys[0]) => async (token) => {
  const { header, claims } = decodeJwt(token);
  return signJwt({ kid: header.kid, alg: 'RS256' }, change(claims), key());
};
const otherKey = generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey.export({ format: 'jwk' });
let earlierToken;

function signedIn(result) {
  assert.equal(result.error, undefined, `refused: ${result.error} ${result.description}`);
  assert.equal(result.exchangeError, null);
  assert.ok(result.session?.access_token, 'the exchange gave a session');
  // The app's own query parameters come back untouched beside the code.
  assert.equal(result.back.searchParams.get('state'), 'app-state-1');
  assert.equal(`${result.back.origin}${result.back.pathname}`, 'http://127.0.0.1:45678/signed-in');
}

function refused(error, description) {
  return (result) => {
    assert.equal(result.code, undefined, 'no code for a refused sign-in');
    assert.equal(result.error, error);
    assert.match(result.description, description);
    assert.equal(result.back.searchParams.get('state'), 'app-state-1');
  };
}
const untrusted = refused('access_denied', /could not trust/);

const cases = [
  {
    name: 'a teacher signs in; the first sign-in makes the profile with every module off, the next finds the same account',
    run: () => signIn('teacher'),
    async check(first) {
      signedIn(first);
      assert.equal(first.session.user.email, 'teacher@school.test');
      const { data: profiles, error } = await first.client.from('profiles').select('*').eq('id', first.session.user.id);
      assert.equal(error, null);
      assert.equal(profiles.length, 1);
      // Every module on the card list starts off, as after sign-up.
      for (const { flag } of MODULE_CARDS) assert.equal(profiles[0][flag], false, flag);
      const again = await signIn('teacher');
      signedIn(again);
      assert.equal(again.session.user.id, first.session.user.id);
    },
  },
  {
    name: 'an ID token signed with ES256 by the provider\'s elliptic-curve key',
    run() {
      const ec = provider.keys.find((key) => key.kty === 'EC');
      provider.tamperIdToken(async (token) => signJwt({ kid: ec.kid, alg: 'ES256' }, decodeJwt(token).claims, ec));
      return signIn('teacher');
    },
    check: signedIn,
  },
  {
    name: 'an e-mail outside the school\'s domains',
    run: () => signIn('outsider'),
    check: refused('access_denied', /limited to school\.test/),
  },
  {
    name: 'email_verified false',
    run: () => signIn('unverified'),
    check: refused('access_denied', /not confirmed/),
  },
  {
    name: 'a wrong state on the callback',
    run: () => signIn('teacher', {
      rewrite: (address) => {
        const url = new URL(address);
        if (url.pathname === '/auth/v1/callback') url.searchParams.set('state', randomBytes(32).toString('base64url'));
        return url.toString();
      },
    }),
    check(result) {
      assert.equal(result.page?.status, 400, 'no flow to go back to: a page, never a code');
      assert.match(result.page.body, /Go back to Slatewise and try again/);
    },
  },
  {
    name: 'a nonce replayed: an earlier sign-in\'s ID token',
    async run() {
      provider.tamperIdToken((token) => { earlierToken = token; return token; });
      signedIn(await signIn('teacher'));
      provider.tamperIdToken(() => earlierToken);
      return signIn('teacher');
    },
    check: untrusted,
  },
  {
    name: 'a code used twice',
    run: () => signIn('teacher'),
    async check(result) {
      signedIn(result);
      const second = await exchangeRaw(result.code, result.verifier);
      assert.equal(second.status, 400);
      assert.equal(second.body.error_code, 'flow_state_not_found');
    },
  },
  {
    name: 'a wrong code verifier',
    run: () => signIn('teacher', {
      async beforeExchange(code, verifier) {
        const wrong = await exchangeRaw(code, randomBytes(40).toString('hex'));
        assert.equal(wrong.status, 400);
        assert.equal(wrong.body.error_code, 'bad_code_verifier');
        assert.notEqual(verifier, '');
      },
    }),
    // A wrong guess does not spend the code: its rightful holder still signs in.
    check: signedIn,
  },
  {
    name: 'an ID token signed with another key under the provider\'s key id',
    run() {
      provider.tamperIdToken(resigned((claims) => claims, () => otherKey));
      return signIn('teacher');
    },
    check: untrusted,
  },
  {
    name: 'an ID token under a key id the provider never published: the keys are fetched again, then it is refused',
    async run() {
      // The service fetches the key set again at most every 10 s: let the last fetch grow that old.
      await new Promise((resolve) => setTimeout(resolve, 10_500));
      const before = provider.served('/jwks');
      provider.tamperIdToken(async (token) => signJwt({ kid: 'rotated-key', alg: 'RS256' }, decodeJwt(token).claims, otherKey));
      const first = await signIn('teacher');
      const fetched = provider.served('/jwks') - before;
      // A stream of made-up key ids does not make the service hammer the provider.
      const second = await signIn('teacher');
      return { first, second, fetched, again: provider.served('/jwks') - before - fetched };
    },
    check({ first, second, fetched, again }) {
      untrusted(first);
      untrusted(second);
      assert.equal(fetched, 1, 'one fetch of the key set for the unknown key id');
      assert.equal(again, 0, 'no second fetch within 10 s');
    },
  },
  {
    name: 'an ID token with alg none',
    run() {
      provider.tamperIdToken(async (token) => signJwt({ kid: decodeJwt(token).header.kid }, decodeJwt(token).claims, null));
      return signIn('teacher');
    },
    check: untrusted,
  },
  {
    name: 'an expired ID token, past the clock skew',
    run() {
      const now = Math.floor(Date.now() / 1000);
      provider.tamperIdToken(resigned((claims) => ({ ...claims, iat: now - 1200, exp: now - 600 })));
      return signIn('teacher');
    },
    check: untrusted,
  },
  {
    name: 'a redirect address not on the allow-list',
    run: () => signIn('teacher', { redirectTo: 'https://elsewhere.example/signed-in' }),
    check(result) {
      assert.equal(result.page?.status, 400, 'refused before any redirect');
      assert.match(JSON.parse(result.page.body).msg, /redirect address is not allowed/);
    },
  },
  {
    name: 'the provider down',
    run: () => signIn('teacher', { name: 'gone' }),
    check: refused('server_error', /cannot be reached/),
  },
  {
    name: 'an existing password account of the same e-mail is not taken over through a provider',
    async run() {
      const { data, error } = await createClient(service.url, KEY, { auth: { persistSession: false } })
        .auth.signUp({ email: 'colleague@school.test', password: 'colleague-password-1' });
      assert.equal(error, null);
      return { passwordUser: data.user.id, result: await signIn('colleague') };
    },
    check: ({ result }) => refused('access_denied', new RegExp(PASSWORD_ACCOUNT.replace(/\./g, '\\.')))(result),
  },
  {
    name: 'the school\'s own directory, set to link, reaches that password account',
    run: () => signIn('colleague', { name: 'directory' }),
    async check(result) {
      signedIn(result);
      const { data } = await createClient(service.url, KEY, { auth: { persistSession: false } })
        .auth.signInWithPassword({ email: 'colleague@school.test', password: 'colleague-password-1' });
      assert.equal(result.session.user.id, data.user.id);
    },
  },
];

test('the settings list the providers by name, and the command line never prints a secret', async () => {
  const answer = await fetch(`${service.url}/auth/v1/settings`, { headers: { apikey: KEY } });
  assert.equal(answer.status, 200);
  const { external } = await answer.json();
  assert.deepEqual([external.email, external.school, external.directory, external.gone], [true, true, true, true]);
  const listed = backend('provider', 'list');
  assert.match(listed, /^school\s+https:\/\/127\.0\.0\.1:\d+\s+client slatewise$/m);
  assert.ok(!listed.includes(provider.clientSecret));
});

for (const { name, run, check } of cases) {
  test(name, async () => {
    try {
      await check(await run());
    } finally {
      provider.tamperIdToken(null);
    }
  });
}
