import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createClient } from '@supabase/supabase-js';
import { hasKeptSession, sessionStorageKey } from '../../dist/js/kept-session.js';

// The key must be the very one the pinned library keeps the session under, or a kept session
// would be missed (the sign-in form shown) or, worse, an old one followed on for ever.
test('the storage key is the client library\'s own, whatever the service address', () => {
  for (const url of ['http://127.0.0.1:54321', 'https://slatewise.school.example', 'https://abc.supabase.example/',
    'http://localhost:8000/path', 'http://[::1]:9000']) {
    const client = createClient(url, 'key', { auth: { persistSession: false } });
    assert.equal(sessionStorageKey(url), client.auth.storageKey, url);
  }
});

test('only a whole session under this service\'s key counts as kept', () => {
  const url = 'https://slatewise.school.example';
  const whole = { access_token: 'a', refresh_token: 'r', expires_at: 1, user: { id: 'u1' } };
  const storageOf = (entries) => ({ getItem: (key) => entries[key] ?? null });
  const cases = [
    { name: 'a whole session', entries: { 'sb-slatewise-auth-token': JSON.stringify(whole) }, kept: true },
    { name: 'nothing stored', entries: {}, kept: false },
    { name: 'another service\'s session', entries: { 'sb-other-auth-token': JSON.stringify(whole) }, kept: false },
    { name: 'no refresh token', entries: { 'sb-slatewise-auth-token': JSON.stringify({ ...whole, refresh_token: '' }) }, kept: false },
    { name: 'no account', entries: { 'sb-slatewise-auth-token': JSON.stringify({ ...whole, user: null }) }, kept: false },
    { name: 'not JSON', entries: { 'sb-slatewise-auth-token': '{' }, kept: false },
    { name: 'null', entries: { 'sb-slatewise-auth-token': 'null' }, kept: false },
  ];
  for (const c of cases) assert.equal(hasKeptSession(url, storageOf(c.entries)), c.kept, c.name);
  assert.equal(hasKeptSession(url, { getItem: () => { throw new Error('storage refused'); } }), false, 'storage that refuses');
});
