// The computer's service settings file in the real shell: the pages talk to the service it names,
// with its key, and a file that cannot be used puts a message naming it in the window.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

import { startSession } from '../support/webdriver.mjs';
import { freshHome, saveSessionPicture } from '../support/x11.mjs';

const artifacts = process.env.SLATEWISE_TEST_ARTIFACTS;
const platform = process.env.SLATEWISE_TEST_PLATFORM;

async function withShell(t, settingsText) {
  const home = freshHome();
  t.after(home.remove);
  const file = join(home.env.HOME, 'backend.conf');
  if (settingsText !== undefined) writeFileSync(file, settingsText);
  const s = await startSession({ env: { ...home.env, SLATEWISE_TEST_BACKEND_SETTINGS: file } });
  // A session is closed once: by the test when it starts another, else at the end.
  let closing;
  const close = () => (closing ??= s.close().catch(() => {}));
  t.after(close);
  return { s, file, close };
}

// A stand-in service on another loopback port that notes what reaches it.
async function recordingService(t) {
  const seen = [];
  const server = createServer((request, response) => {
    seen.push({ method: request.method, path: request.url, apikey: request.headers.apikey });
    response.writeHead(request.method === 'OPTIONS' ? 204 : 200, {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': '*',
      'Content-Type': 'application/json',
    });
    response.end('{}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  t.after(() => server.close());
  return { url: `http://127.0.0.2:${server.address().port}`, seen };
}

test('the sign-in page talks to the service the settings file names, with its key', async (t) => {
  const service = await recordingService(t);
  const { s } = await withShell(t, `# school IT\nservice_url = ${service.url}/\npublishable_key = sb_publishable_school_42\n`);
  await s.waitFor('return document.readyState === "complete"');
  const named = await s.executeAsync('import("./js/backend.js").then((m) => arguments[0]([m.SUPABASE_URL, m.SUPABASE_KEY]))');
  assert.deepEqual(named, [service.url, 'sb_publishable_school_42']);
  const deadline = Date.now() + 15000;
  const asked = (r) => r.method === 'GET' && r.path === '/auth/v1/health';
  while (!service.seen.some(asked) && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  const health = service.seen.find(asked);
  assert.ok(health, `no health request reached the named service: ${JSON.stringify(service.seen)}`);
  assert.equal(health.apikey, 'sb_publishable_school_42');
  assert.equal(await s.title(), 'Slatewise | Login');
});

test('a refused or malformed file: a message in the window naming the file, never a blank page', async (t) => {
  const cases = [
    { text: 'service_url = http://192.0.2.7\npublishable_key = k\n', says: /line 1: an http:\/\/ address is allowed only for this computer itself/ },
    { text: 'service_url: https://slatewise.school.example\n', says: /line 1: expected "name = value"/ },
  ];
  for (const [index, c] of cases.entries()) {
    const { s, file, close } = await withShell(t, c.text);
    await s.waitFor('return document.readyState === "complete"');
    assert.equal(await s.title(), 'Slatewise | Settings');
    const text = await s.execute('return document.body.innerText');
    assert.match(text, /Slatewise cannot use this computer's service settings/);
    assert.ok(text.includes(file), text);
    assert.match(text, c.says);
    // Every page of the app says the same: there is no way around the settings from the window.
    await s.navigate('slatewise://localhost/dashboard.html');
    assert.equal(await s.title(), 'Slatewise | Settings');
    if (index === 0 && artifacts) {
      await saveSessionPicture(s, join(artifacts, `settings-problem-${platform}.png`));
    }
    await close();
  }
});

test('no settings file: the pages keep the service the app was built with', async (t) => {
  const { s } = await withShell(t, undefined);
  await s.waitFor('return document.readyState === "complete"');
  const named = await s.executeAsync('import("./js/backend.js").then((m) => arguments[0](m.SUPABASE_URL))');
  assert.equal(named, process.env.SLATEWISE_TEST_BACKEND_URL);
  assert.equal(await s.title(), 'Slatewise | Login');
});
