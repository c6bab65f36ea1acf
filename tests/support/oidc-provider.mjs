// A school's OpenID Connect provider for the tests: a real provider (npm `oidc-provider`) over
// TLS with a certificate authority of the test's own, its own signing keys, one registered client
// and a few users. Its login form is filled over plain HTTP requests, as a browser would.
//
//   startProvider({ caDir?, redirectUris?, idTokenAlg? }) ->
//     { issuer, clientId, clientSecret, clientSecretFile, caFile, users, keys,
//       loginThroughForm(url, user, { rewrite? }), tamperIdToken(fn | null), signJwt(header, claims, key), stop() }
//
// `redirectUris` are the service callbacks the client may use; by default any
// http://127.0.0.1:<port>/auth/v1/callback is accepted, so the provider may start before the service.
// `tamperIdToken(fn)` makes the token endpoint answer fn(idToken) in place of the ID token it
// issued (a forged, expired or replayed token); null restores honest answers.
import { execFileSync } from 'node:child_process';
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import Provider from 'oidc-provider';
import { SignJWT, importJWK } from 'jose';

/** The provider's people: login name -> claims. The subject never changes for one login. */
export const USERS = {
  teacher: { sub: 'sub-teacher-0001', email: 'teacher@school.test', email_verified: true },
  colleague: { sub: 'sub-colleague-0002', email: 'colleague@school.test', email_verified: true },
  outsider: { sub: 'sub-outsider-0003', email: 'outsider@elsewhere.test', email_verified: true },
  unverified: { sub: 'sub-unverified-0004', email: 'unverified@school.test', email_verified: false },
};

const CALLBACK = /^http:\/\/127\.0\.0\.1:\d+\/auth\/v1\/callback$/;

function openssl(dir, ...args) {
  execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
}

// A certificate authority and a server certificate for 127.0.0.1 and localhost, valid one day.
function makeCertificates(dir) {
  openssl(dir, 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=Slatewise test provider CA',
    '-keyout', 'ca.key', '-out', 'ca.pem');
  openssl(dir, 'req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=provider.school.test',
    '-keyout', 'server.key', '-out', 'server.csr');
  writeFileSync(path.join(dir, 'san.ext'), 'subjectAltName=DNS:localhost,DNS:provider.school.test,IP:127.0.0.1\n');
  openssl(dir, 'x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '1',
    '-extfile', 'san.ext', '-out', 'server.pem');
}

function signingKeys() {
  const rsa = generateKeyPairSync('rsa', { modulusLength: 2048 }).privateKey.export({ format: 'jwk' });
  const ec = generateKeyPairSync('ec', { namedCurve: 'P-256' }).privateKey.export({ format: 'jwk' });
  return [
    { ...rsa, kid: `rsa-${randomBytes(4).toString('hex')}`, use: 'sig', alg: 'RS256' },
    { ...ec, kid: `ec-${randomBytes(4).toString('hex')}`, use: 'sig', alg: 'ES256' },
  ];
}

/** A compact JWT signed with a private JWK (RS256 or ES256), or unsigned when key is null. */
export async function signJwt(header, claims, key) {
  if (!key) {
    const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
    return `${part({ ...header, alg: 'none' })}.${part(claims)}.`;
  }
  const alg = header.alg || (key.kty === 'EC' ? 'ES256' : 'RS256');
  return new SignJWT(claims).setProtectedHeader({ ...header, alg }).sign(await importJWK(key, alg));
}

/** The header and claims of a compact JWT, unchecked. */
export function decodeJwt(token) {
  const [head, body] = token.split('.');
  return {
    header: JSON.parse(Buffer.from(head, 'base64url')),
    claims: JSON.parse(Buffer.from(body, 'base64url')),
  };
}

// One request over http or https, trusting the test CA; never follows redirects.
function send(url, { method = 'GET', headers = {}, body, ca } = {}) {
  const target = new URL(url);
  const transport = target.protocol === 'https:' ? https : http;
  return new Promise((resolve, reject) => {
    const sent = transport.request(target, { method, headers, ca, agent: false }, (answer) => {
      let text = '';
      answer.setEncoding('utf8');
      answer.on('data', (chunk) => { text += chunk; });
      answer.on('end', () => resolve({ status: answer.statusCode, headers: answer.headers, text }));
    });
    sent.on('error', reject);
    sent.end(body);
  });
}

export async function startProvider({ caDir, redirectUris, idTokenAlg = 'RS256', users = {} } = {}) {
  const dir = caDir || mkdtempSync(path.join(os.tmpdir(), 'slatewise-oidc-'));
  makeCertificates(dir);
  const ca = readFileSync(path.join(dir, 'ca.pem'));
  const everyone = { ...USERS, ...users };
  const keys = signingKeys();
  const clientId = 'slatewise';
  const clientSecret = randomBytes(24).toString('base64url');
  const clientSecretFile = path.join(dir, 'client-secret');
  writeFileSync(clientSecretFile, `${clientSecret}\n`, { mode: 0o600 });

  const server = https.createServer({
    key: readFileSync(path.join(dir, 'server.key')),
    cert: readFileSync(path.join(dir, 'server.pem')),
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const issuer = `https://127.0.0.1:${server.address().port}`;

  const provider = new Provider(issuer, {
    clients: [{
      client_id: clientId,
      client_secret: clientSecret,
      redirect_uris: redirectUris || ['http://127.0.0.1/auth/v1/callback'],
      response_types: ['code'],
      grant_types: ['authorization_code'],
      id_token_signed_response_alg: idTokenAlg,
      token_endpoint_auth_method: 'client_secret_basic',
    }],
    jwks: { keys },
    cookies: { keys: [randomBytes(16).toString('hex')] },
    claims: { openid: ['sub'], email: ['email', 'email_verified'] },
    // The e-mail claims ride in the ID token itself, as the large providers send them.
    conformIdTokenClaims: false,
    pkce: { required: () => true, methods: ['S256'] },
    features: { devInteractions: { enabled: true } },
    ttl: { Interaction: 600, Grant: 600, Session: 600, IdToken: 300, AuthorizationCode: 60, AccessToken: 300 },
    // The school's own client: no consent screen, only the login form.
    async loadExistingGrant(ctx) {
      const grant = new ctx.oidc.provider.Grant({ clientId: ctx.oidc.client.clientId, accountId: ctx.oidc.session.accountId });
      grant.addOIDCScope('openid email');
      grant.addOIDCClaims(['email', 'email_verified']);
      await grant.save();
      return grant;
    },
    async findAccount(ctx, login) {
      const user = everyone[login];
      if (!user) return undefined;
      return { accountId: login, claims: async () => ({ ...user }) };
    },
  });
  if (!redirectUris) {
    provider.Client.prototype.redirectUriAllowed = (uri) => CALLBACK.test(uri);
  }

  let tamper = null;
  provider.use(async (ctx, next) => {
    await next();
    if (tamper && ctx.path === '/token' && ctx.status === 200 && ctx.body?.id_token) {
      ctx.body = { ...ctx.body, id_token: await tamper(ctx.body.id_token) };
    }
  });
  server.on('request', provider.callback());

  const origin = new URL(issuer).origin;

  /** Follows a browser through the sign-in from `url` (the service's authorize address or the
   *  provider's authorization address): fills the login form as `user`, goes through the service's
   *  callback, and returns the first redirect address outside the provider and the service's
   *  /auth/v1/ routes (the app's loopback address with its code or error). A flow that ends on a
   *  page throws an error carrying `status` and `body`. `rewrite(address)` may change each
   *  redirect address before it is followed (a tampered callback). */
  async function loginThroughForm(url, user, { rewrite = (address) => address } = {}) {
    const jar = new Map();
    let next = { url, method: 'GET' };
    for (let hop = 0; hop < 20; hop += 1) {
      const target = new URL(next.url);
      const headers = { ...(next.headers || {}) };
      if (target.origin === origin && jar.size) headers.cookie = [...jar].map(([k, v]) => `${k}=${v}`).join('; ');
      const answer = await send(next.url, { method: next.method, headers, body: next.body, ca });
      if (target.origin === origin) {
        for (const line of [].concat(answer.headers['set-cookie'] || [])) {
          const [pair] = line.split(';');
          const at = pair.indexOf('=');
          jar.set(pair.slice(0, at).trim(), pair.slice(at + 1));
        }
      }
      if (answer.status >= 300 && answer.status < 400) {
        const location = new URL(answer.headers.location, next.url).toString();
        const place = new URL(location);
        if (place.origin !== origin && !place.pathname.startsWith('/auth/v1/')) return location;
        next = { url: rewrite(location), method: 'GET' };
        continue;
      }
      const form = answer.status === 200 && target.origin === origin && /name="login"/.test(answer.text)
        && answer.text.match(/<form[^>]*action="([^"]+)"/);
      if (form) {
        next = {
          url: new URL(form[1], next.url).toString(),
          method: 'POST',
          headers: { 'content-type': 'application/x-www-form-urlencoded' },
          body: new URLSearchParams({ prompt: 'login', login: user, password: 'any' }).toString(),
        };
        continue;
      }
      const error = new Error(`sign-in ended on a page (${answer.status}) at ${next.url}: ${answer.text.slice(0, 300)}`);
      error.status = answer.status;
      error.body = answer.text;
      throw error;
    }
    throw new Error('sign-in went through too many redirects');
  }

  return {
    issuer,
    clientId,
    clientSecret,
    clientSecretFile,
    caFile: path.join(dir, 'ca.pem'),
    users: everyone,
    keys,
    loginThroughForm,
    tamperIdToken(fn) { tamper = fn; },
    signJwt,
    async stop() {
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      if (!caDir) rmSync(dir, { recursive: true, force: true });
    },
  };
}
