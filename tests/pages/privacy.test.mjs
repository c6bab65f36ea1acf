// What a school's privacy review checks, in Chromium against the local backend: no request to any
// host but the app's own origin, the backend's API and the configured sound links; nothing about
// pupils or the teacher left in the browser's storage after sign-out; a first start without
// network that says so; auth calls that cannot hang.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ADMIN_EMAIL, ADMIN_PASSWORD, sql } from '../support/backend.mjs';
import {
  BACKEND_URL, PAGE_ORIGIN, PAGE_PORT, openPage, signInThroughPage,
} from '../support/browser.mjs';
import { usePages, teacher, until } from './harness.mjs';

const env = usePages();

const UNREACHABLE = "Cannot reach the school's service. Check the network and try again.";
const BACKEND = new URL(BACKEND_URL);
const isApi = (url) => url.href.startsWith(BACKEND_URL) && /^\/(auth|rest)\/v1\//.test(url.pathname);
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);

async function setRoster(classId, names) {
  await sql(`insert into public.rosters (class_id, student_names) values ($1, $2)
    on conflict (class_id) do update set student_names = excluded.student_names`, [classId, names]);
}

/** Every key and value of the page origin's storage, local and session (the harness's own flag left out). */
function storageDump(page) {
  return page.evaluate(() => {
    const dump = {};
    for (const [area, store] of [['local', localStorage], ['session', sessionStorage]]) {
      for (let i = 0; i < store.length; i++) {
        const key = store.key(i);
        if (key !== 'slatewise-test-seeded') dump[`${area}:${key}`] = store.getItem(key);
      }
    }
    return dump;
  });
}

async function signOutAnswering(page, answer) {
  const asked = [];
  const onDialog = (dialog) => {
    asked.push(dialog.message());
    return answer ? dialog.accept() : dialog.dismiss();
  };
  page.on('dialog', onDialog);
  await page.click('text=Sign Out');
  if (answer !== false) await page.waitForURL(/index\.html$/);
  else await until(() => asked.length, (n) => n > 0);
  page.off('dialog', onDialog);
  return asked;
}

test('a whole journey asks nothing of any host but the app, the backend and the configured sound links', async () => {
  await setRoster('8a', 'Zara Quill\nYusuf Ink');
  // One sound link on another origin, as an administrator may set; the other one built in.
  const soundLink = `http://localhost:${PAGE_PORT}/buzzer_hit.mp3`;
  await sql('truncate public.custom_audio');
  await sql("insert into public.custom_audio (id, buzzer_url, message_url) values (1, $1, 'message.mp3')", [soundLink]);
  await sql(`update public.profiles set can_see_picker = true, has_buzzer = true
    where id = (select id from auth.users where email = $1)`, [ADMIN_EMAIL]);

  const { context, page } = await openPage(env.browser);
  const requested = [];
  context.on('request', (request) => requested.push(request.url()));

  await signInThroughPage(page, env.server.url('index.html'), ADMIN_EMAIL, ADMIN_PASSWORD);
  await until(() => page.inputValue('#name-list'), (v) => v === 'Zara Quill\nYusuf Ink');
  await page.click('#sidebar a[href="admin.html"]');
  await page.waitForURL(/admin\.html$/);
  await page.waitForFunction(() => document.querySelectorAll('#table-body tr').length > 0);
  await page.click('text=Back to Dashboard');
  await page.waitForURL(/dashboard\.html$/);
  await page.waitForFunction(() => document.getElementById('user-greeting').textContent !== '---');
  await page.click('#picker-btn');
  await page.click('.buzzer');
  await page.waitForTimeout(1800);
  await signOutAnswering(page, true);
  await page.waitForLoadState('networkidle');

  const sound = new URL(soundLink);
  const elsewhere = requested.filter((address) => {
    const url = new URL(address);
    if (!['http:', 'https:', 'ws:', 'wss:'].includes(url.protocol)) return false;
    // A hosted service answers its API and nothing else: the client library is not among it.
    return !(url.origin === PAGE_ORIGIN || (url.origin === BACKEND.origin && isApi(url)) || url.origin === sound.origin);
  });
  assert.deepEqual(elsewhere, []);
  for (const file of ['index.html', 'dashboard.html', 'admin.html', 'lib/supabase-js-2.39.7.js']) {
    assert.ok(requested.includes(`${PAGE_ORIGIN}/${file}`), `${file} comes from the app's own origin`);
  }
  assert.ok(requested.includes(soundLink), 'the configured sound link was used');
  await context.close();
});

test('sign-out leaves no pupil name, e-mail or profile in the browser storage', async () => {
  await setRoster('8a', 'Zara Quill\nYusuf Ink');
  const account = await teacher({ picker: true, groups: true, expectations: true });
  const { context, page } = await openPage(env.browser);
  await signInThroughPage(page, env.server.url('index.html'), account.email, account.password);
  await until(() => page.inputValue('#name-list'), (v) => v === 'Zara Quill\nYusuf Ink');
  // Card state that names pupils: an absence, stored before signing out.
  await page.click('#absent-count');
  await page.getByLabel('Yusuf Ink', { exact: true }).check();
  await until(() => page.evaluate(() => localStorage.getItem('slatewise-card-pending')), (v) => v === null);
  const before = JSON.stringify(await storageDump(page));
  assert.match(before, /Zara Quill/, 'the start-up cache held the roster while signed in');

  assert.deepEqual(await signOutAnswering(page, true), [], 'nothing unsaved: no question');
  assert.deepEqual(await storageDump(page), {});
  await context.close();
});

test('unsaved note text and card changes: sign-out asks; they stay only for their own account', async () => {
  await setRoster('8a', 'Zara Quill\nYusuf Ink');
  await sql('truncate public.teacher_notes');
  await sql("insert into public.teacher_notes (id, note_text) values (1, 'Room 9')");
  const owner = await teacher({ picker: true, prefix: 'owner' });
  const other = await teacher({ picker: true, prefix: 'other' });
  const { context, page } = await openPage(env.browser);
  await signInThroughPage(page, env.server.url('index.html'), owner.email, owner.password);
  await until(() => page.inputValue('#staff-notepad'), (v) => v === 'Room 9');
  await until(() => page.inputValue('#name-list'), (v) => v !== '');

  // The service takes no writes of the note or the cards now.
  const writes = (url) => isApi(url) && /teacher_notes|card_state/.test(url.pathname);
  await page.route(writes, (route) => (route.request().method() === 'GET' ? route.fallback() : route.abort('connectionrefused')));
  await page.focus('#staff-notepad');
  await page.keyboard.press('End');
  await page.keyboard.type(': heater broken');
  await until(() => text(page, 'save-status-text'), (s) => s === 'Not saved yet, retrying...');

  const cases = [
    { name: 'the note alone', question: 'Your handover note is not saved yet. Sign out anyway?' },
    { name: 'the note and a card', card: true, question: 'Your handover note and some card changes are not saved yet. Sign out anyway?' },
  ];
  for (const c of cases) {
    if (c.card) {
      await page.click('#absent-count');
      await page.getByLabel('Zara Quill', { exact: true }).check();
    }
    const cache = await page.evaluate(() => localStorage.getItem('slatewise-dashboard-cache'));
    assert.deepEqual(await signOutAnswering(page, false), [c.question], c.name);
    // Nothing to wait for: a sign-out that went on anyway would leave the page after its call to the service.
    await page.waitForTimeout(300);
    assert.match(page.url(), /dashboard\.html$/, 'Cancel: still signed in');
    assert.equal(await page.evaluate(() => localStorage.getItem('slatewise-dashboard-cache')), cache, 'Cancel: nothing cleared');
  }
  assert.deepEqual(await signOutAnswering(page, true), [cases[1].question]);
  await page.unroute(writes);

  // Left behind: the note text and the card change, both for the owner's account only.
  const left = await storageDump(page);
  assert.deepEqual(Object.keys(left), ['local:slatewise-card-pending']);
  const waiting = JSON.parse(left['local:slatewise-card-pending']);
  assert.deepEqual(Object.keys(waiting), [owner.id]);
  assert.deepEqual([...new Set(waiting[owner.id].map((entry) => entry.key.split(':')[0]))].sort(), ['absent', 'note']);
  assert.ok(!JSON.stringify(left).includes(owner.email) && !JSON.stringify(left).includes('Yusuf'));

  // Another teacher at this computer sees and stores none of it.
  await signInThroughPage(page, env.server.url('index.html'), other.email, other.password);
  await until(() => page.inputValue('#staff-notepad'), (v) => v === 'Room 9');
  // Nothing to wait for: a store that took the owner's text would send it a typing pause (1 s) after the note's read.
  await page.waitForTimeout(1500);
  assert.equal(await page.inputValue('#staff-notepad'), 'Room 9');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#absent-list input:checked').length), 0);
  assert.deepEqual(await sql('select note_text from public.teacher_notes'), [{ note_text: 'Room 9' }]);
  assert.deepEqual(await sql('select key from public.card_state where owner_id = $1', [other.id]), []);
  assert.deepEqual(await signOutAnswering(page, true), [], "the other account has nothing unsaved");

  // The owner's next sign-in stores both.
  await signInThroughPage(page, env.server.url('index.html'), owner.email, owner.password);
  assert.equal(await until(async () => (await sql('select note_text from public.teacher_notes'))[0].note_text,
    (v) => v === 'Room 9: heater broken', { timeout: 15000 }), 'Room 9: heater broken');
  const absent = await until(async () => (await sql(
    "select value from public.card_state where owner_id = $1 and key like 'absent%'", [owner.id]))[0]?.value,
  (v) => v !== undefined, { timeout: 15000 });
  assert.match(JSON.stringify(absent), /Zara Quill/);
  await until(() => storageDump(page), (d) => !('local:slatewise-card-pending' in d));
  assert.deepEqual(await signOutAnswering(page, true), []);
  assert.deepEqual(await storageDump(page), {});
  await context.close();
});

test('a first start without network says so on the sign-in page and clears once the service answers', async () => {
  const { context, page } = await openPage(env.browser);
  await page.route(isApi, (route) => route.abort('internetdisconnected'));
  await page.goto(env.server.url('index.html'));
  assert.equal(await until(() => text(page, 'msg'), (s) => s !== ''), UNREACHABLE);
  // Trying anyway says the same, not the library's own words.
  const account = await teacher();
  await page.fill('#email', account.email);
  await page.fill('#password', account.password);
  await page.click('#auth-btn');
  await page.waitForTimeout(300);
  assert.equal(await text(page, 'msg'), UNREACHABLE);

  await page.unroute(isApi);
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  assert.equal(await until(() => text(page, 'msg'), (s) => s === ''), '', 'asked again by itself');
  await page.click('#auth-btn');
  await page.waitForURL(/dashboard\.html$/);
  await context.close();
});

test('a service that never answers: auth calls time out instead of leaving "Connecting..."', async (t) => {
  const hang = (page, path) => page.route((url) => isApi(url) && url.pathname === path, () => { /* never answered */ });
  await t.test('sign-in', async () => {
    const { context, page } = await openPage(env.browser);
    await page.clock.install();
    await hang(page, '/auth/v1/health');
    await page.goto(env.server.url('index.html'));
    await page.waitForTimeout(500);
    assert.equal(await text(page, 'msg'), '');
    await page.clock.runFor(16000);
    assert.equal(await until(() => text(page, 'msg'), (s) => s !== ''), UNREACHABLE);
    await context.close();
  });
  await t.test('dashboard, first start on this computer', async () => {
    const account = await teacher({ picker: true });
    const { context, page } = await openPage(env.browser);
    await signInThroughPage(page, env.server.url('index.html'), account.email, account.password);
    await page.waitForFunction(() => document.getElementById('broadcast-ticker').textContent !== 'Connecting...');
    await page.evaluate(() => localStorage.removeItem('slatewise-dashboard-cache'));
    await page.clock.install();
    const isUser = (url) => isApi(url) && url.pathname === '/auth/v1/user';
    const isTable = (url) => isApi(url) && url.pathname.startsWith('/rest/');
    await page.route(isUser, () => { /* never answered */ });
    await page.route(isTable, (route) => route.abort('internetdisconnected'));
    await page.reload();
    await page.waitForTimeout(500);
    assert.equal(await text(page, 'broadcast-ticker'), 'Connecting...');
    await page.clock.runFor(16000);
    assert.equal(await until(() => text(page, 'broadcast-ticker'), (s) => s !== 'Connecting...'), 'Offline, retrying...');
    // Nothing cached on this computer: a plain word instead of an empty dashboard.
    assert.match(await until(() => page.evaluate(() => document.getElementById('first-start-offline')?.textContent ?? ''),
      (s) => s !== ''), /^Cannot reach the school's service\./);
    assert.equal(await page.evaluate(() => [...document.querySelectorAll('.card')].filter((c) => c.style.display === 'flex').length), 0);

    await page.unroute(isUser);
    await page.unroute(isTable);
    await page.clock.runFor(31000);
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    await until(() => page.evaluate(() => document.getElementById('first-start-offline')), (n) => n === null, { timeout: 15000 });
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('picker-card')).display), 'flex');
    await context.close();
  });
});

test('a first start whose account check answers but whose profile read fails keeps saying why, until the cards come', async () => {
  const account = await teacher({ picker: true });
  const { context, page } = await openPage(env.browser);
  await signInThroughPage(page, env.server.url('index.html'), account.email, account.password);
  await page.waitForFunction(() => document.getElementById('broadcast-ticker').textContent !== 'Connecting...');
  await page.evaluate(() => localStorage.removeItem('slatewise-dashboard-cache'));
  const isProfile = (url) => isApi(url) && url.pathname === '/rest/v1/profiles';
  await page.route(isProfile, (route) => route.abort('internetdisconnected'));
  await page.reload();
  const notice = () => page.evaluate(() => document.getElementById('first-start-offline')?.textContent ?? null);
  assert.match(await until(notice, (s) => s !== null), /^Cannot reach the school's service\./);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('picker-card')).display), 'none');

  await page.unroute(isProfile);
  await page.evaluate(() => window.dispatchEvent(new Event('online')));
  assert.equal(await until(notice, (s) => s === null, { timeout: 15000 }), null);
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('picker-card')).display), 'flex');
  await context.close();
});
