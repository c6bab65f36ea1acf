// Cross-origin access: the pages' origins are let in (preflights, answers, errors, the library
// file); any other origin gets no Access-Control-Allow-Origin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { ADMIN_EMAIL, BACKEND_URL, KEY } from '../support/backend.mjs';

const PAGE_PORT = Number(process.env.SLATEWISE_TEST_PAGE_PORT ?? 54330);
const ALLOWED = ['slatewise://localhost', `http://127.0.0.1:${PAGE_PORT}`];
const REFUSED = ['http://evil.example', 'null', 'slatewise://localhost.evil.example', 'slatewise://evil', `http://127.0.0.1:${PAGE_PORT + 1}`, `https://127.0.0.1:${PAGE_PORT}`, `http://localhost:${PAGE_PORT}`];
const LIBRARY_HEADERS = ['apikey', 'authorization', 'x-client-info', 'content-type', 'prefer', 'accept-profile', 'content-profile'];

// Every request the pages preflight: path, method.
const PREFLIGHTS = [
  ['/rest/v1/rosters?select=student_names&class_id=eq.8a', 'GET'],
  ['/rest/v1/class_moods', 'POST'],
  ['/rest/v1/profiles?id=eq.00000000-0000-0000-0000-000000000000', 'PATCH'],
  ['/auth/v1/token?grant_type=password', 'POST'],
  ['/auth/v1/signup', 'POST'],
  ['/auth/v1/user', 'GET'],
  ['/auth/v1/logout?scope=global', 'POST'],
  ['/auth/v1/health', 'GET'],
];

const preflight = (urlPath, method, origin) => fetch(BACKEND_URL + urlPath, {
  method: 'OPTIONS',
  headers: { Origin: origin, 'Access-Control-Request-Method': method, 'Access-Control-Request-Headers': LIBRARY_HEADERS.join(',') },
});

const listOf = (value) => (value || '').split(',').map((s) => s.trim().toLowerCase()).filter(Boolean);

for (const origin of ALLOWED) {
  test(`preflights from ${origin} are allowed`, async (t) => {
    for (const [urlPath, method] of PREFLIGHTS) {
      await t.test(`${method} ${urlPath}`, async () => {
        const answer = await preflight(urlPath, method, origin);
        assert.ok(answer.status === 200 || answer.status === 204, `status ${answer.status}`);
        assert.equal(answer.headers.get('access-control-allow-origin'), origin);
        const methods = listOf(answer.headers.get('access-control-allow-methods'));
        for (const m of ['get', 'post', 'patch', 'options']) assert.ok(methods.includes(m), `methods: ${methods}`);
        const headers = listOf(answer.headers.get('access-control-allow-headers'));
        for (const h of LIBRARY_HEADERS) assert.ok(headers.includes(h) || headers.includes('*'), `headers lack ${h}: ${headers}`);
      });
    }
  });
}

test('preflights from any other origin are not allowed', async (t) => {
  for (const origin of REFUSED) {
    await t.test(origin, async () => {
      const answer = await preflight('/rest/v1/class_moods', 'POST', origin);
      assert.equal(answer.headers.get('access-control-allow-origin'), null);
    });
  }
});

const ANSWERS = [
  { what: 'a refused read', call: (origin) => fetch(`${BACKEND_URL}/rest/v1/rosters?select=*`, { headers: { apikey: KEY, Origin: origin } }), status: 401 },
  { what: 'a request without apikey', call: (origin) => fetch(`${BACKEND_URL}/rest/v1/rosters?select=*`, { headers: { Origin: origin } }), status: 401 },
  {
    what: 'a wrong password',
    call: (origin) => fetch(`${BACKEND_URL}/auth/v1/token?grant_type=password`, {
      method: 'POST', headers: { apikey: KEY, Origin: origin, 'Content-Type': 'application/json' },
      body: JSON.stringify({ email: ADMIN_EMAIL, password: 'not-the-password' }),
    }),
    status: 400,
  },
  { what: 'the health check', call: (origin) => fetch(`${BACKEND_URL}/health`, { headers: { Origin: origin } }), status: 200 },
  // What the sign-in page asks before anyone signs in, to tell "no network" apart.
  { what: "the auth service's health check", call: (origin) => fetch(`${BACKEND_URL}/auth/v1/health`, { headers: { apikey: KEY, Origin: origin } }), status: 200 },
];

// Error answers need the header too, or the page sees a network error instead of the message.
test('answers, errors included, carry the allowed origin and only that', async (t) => {
  for (const { what, call, status } of ANSWERS) {
    await t.test(what, async () => {
      for (const origin of ALLOWED) {
        const answer = await call(origin);
        assert.equal(answer.status, status);
        assert.equal(answer.headers.get('access-control-allow-origin'), origin, `${what} from ${origin}`);
      }
      const foreign = await call('http://evil.example');
      assert.equal(foreign.headers.get('access-control-allow-origin'), null);
    });
  }
});

test('the client library file is the pinned one and may be loaded with integrity checking', async () => {
  const file = path.join(process.env.SLATEWISE_SOURCE_DIR || process.cwd(), 'node_modules/@supabase/supabase-js/dist/umd/supabase.js');
  const want = createHash('sha384').update(readFileSync(file)).digest('base64');
  for (const origin of ALLOWED) {
    const answer = await fetch(`${BACKEND_URL}/lib/supabase-js@2.39.7/supabase.js`, { headers: { Origin: origin } });
    assert.equal(answer.status, 200);
    assert.match(answer.headers.get('content-type'), /javascript/);
    // A public file: any origin may read it, or at least this one.
    assert.ok(['*', origin].includes(answer.headers.get('access-control-allow-origin')));
    const got = createHash('sha384').update(Buffer.from(await answer.arrayBuffer())).digest('base64');
    assert.equal(got, want);
  }
});
