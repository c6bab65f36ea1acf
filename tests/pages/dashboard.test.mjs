// The dashboard's frame in Chromium against the local backend: access, cards, sidebar,
// greeting, ticker, configuration loads, projector mode and sign-out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { ADMIN_EMAIL, ADMIN_PASSWORD, createTeacher, newClient, sql } from '../support/backend.mjs';
import { openPage, servePages, sessionFor, storeSession, SESSION_STORAGE_KEY } from '../support/browser.mjs';
import { usePages, teacher, openDashboard, shownCards, CARDS, pageFolderWith, until, holdRequests } from './harness.mjs';

const env = usePages();

async function clearSingletons() {
  await sql('truncate public.announcements, public.custom_audio, public.teacher_notes');
}

/** Those of the tables whose read has not answered in the page yet. */
function unansweredReads(page, tables) {
  return page.evaluate((names) => names.filter((table) => !performance.getEntriesByType('resource')
    .some((e) => new URL(e.name).pathname === `/rest/v1/${table}`)), tables);
}

test('the profile flags decide the cards', async (t) => {
  const cases = [
    { flags: {}, cards: ['mood-card', 'notes-card'] },
    { flags: { timer: true }, cards: ['timer-card', 'mood-card', 'notes-card'] },
    { flags: { picker: true }, cards: ['picker-card', 'mood-card', 'notes-card'] },
    { flags: { buzzer: true }, cards: ['shush-card', 'mood-card', 'notes-card'] },
    { flags: { groups: true }, cards: ['groups-card', 'mood-card', 'notes-card'] },
    { flags: { expectations: true }, cards: ['expectations-card', 'mood-card', 'notes-card'] },
    { flags: { noiseMeter: true }, cards: ['noise-card', 'mood-card', 'notes-card'] },
    { flags: { timetable: true }, cards: ['timetable-card', 'mood-card', 'notes-card'] },
    { flags: { timer: true, picker: true, buzzer: true, groups: true, expectations: true, noiseMeter: true, timetable: true }, cards: CARDS },
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.flags), async () => {
      const { context, page } = await openDashboard(env, await teacher(c.flags));
      assert.deepEqual(await shownCards(page), c.cards);
      const display = await page.evaluate(() => getComputedStyle(document.getElementById('mood-card')).display);
      assert.equal(display, 'flex');
      await context.close();
    });
  }
});

test('without a profile row no card shows, yet the configuration still loads', async () => {
  const account = await teacher({ timer: true, picker: true, buzzer: true });
  await sql('delete from public.profiles where id = $1', [account.id]);
  await clearSingletons();
  await sql("insert into public.announcements (id, message) values (1, 'Fire drill at ten')");
  await sql("insert into public.custom_audio (id, buzzer_url, message_url) values (1, 'buzzer_hit.mp3', 'message.mp3')");
  await sql("insert into public.teacher_notes (id, note_text) values (1, 'Projector bulb is weak')");
  const { context, page } = await openDashboard(env, account);
  assert.deepEqual(await shownCards(page), []);
  assert.equal(await page.textContent('#broadcast-ticker'), 'Fire drill at ten');
  assert.equal(await page.inputValue('#staff-notepad'), 'Projector bulb is weak');
  const sources = await page.evaluate(() => ['buzzer-sound', 'message-sound'].map((id) => document.getElementById(id).getAttribute('src')));
  assert.deepEqual(sources, ['buzzer_hit.mp3', 'message.mp3']);
  await context.close();
});

test('the start-up makes exactly the listed backend calls', async () => {
  const account = await teacher();
  const { context, page, requests } = await openDashboard(env, account);
  await page.waitForTimeout(300);
  const calls = requests.calls().sort();
  assert.deepEqual(calls, [
    'GET /auth/v1/user',
    'GET /rest/v1/announcements?select=message&id=eq.1',
    'GET /rest/v1/card_state?select=key,value,revision',
    'GET /rest/v1/custom_audio?select=*&id=eq.1',
    `GET /rest/v1/profiles?select=*&id=eq.${account.id}`,
    'GET /rest/v1/rosters?select=student_names&class_id=eq.8a',
    'GET /rest/v1/teacher_notes?select=note_text,revision&id=eq.1',
  ]);
  await context.close();
});

test('the start-up reads go out beside the account check and fill the page only once it confirms the account', async (t) => {
  const reads = ['profiles', 'rosters', 'card_state', 'announcements', 'custom_audio', 'teacher_notes'];
  const account = await teacher({ timer: true });
  await clearSingletons();
  await sql("insert into public.announcements (id, message) values (1, 'Fire drill at ten')");
  await sql("insert into public.teacher_notes (id, note_text) values (1, 'Projector bulb is weak')");
  const cases = [
    { name: 'confirmed', answer: (route) => route.continue(), cards: ['timer-card', 'mood-card', 'notes-card'] },
    { name: 'refused', answer: (route) => route.fulfill({ status: 401, contentType: 'application/json', body: '{"message":"invalid JWT"}' }) },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      let answerUser;
      const route = (page) => page.route((url) => url.pathname === '/auth/v1/user', async (r) => {
        if (r.request().method() === 'OPTIONS') return r.fallback();
        await new Promise((resolve) => { answerUser = () => resolve(c.answer(r)); });
      });
      const { context, page } = await openDashboard(env, account, { route, wait: false });
      // Every read answers while the account check is still held back.
      assert.deepEqual(await until(() => unansweredReads(page, reads), (left) => left.length === 0), []);
      const before = await page.evaluate(() => ({
        greeting: document.getElementById('user-greeting').textContent,
        ticker: document.getElementById('broadcast-ticker').textContent,
        note: document.getElementById('staff-notepad').value,
        cached: localStorage.getItem('slatewise-dashboard-cache'),
      }));
      assert.deepEqual({ ...before, cards: await shownCards(page) },
        { greeting: '---', ticker: 'Connecting...', note: '', cached: null, cards: [] });
      answerUser();
      if (c.cards) {
        assert.equal(await until(() => page.textContent('#broadcast-ticker'), (text) => text === 'Fire drill at ten'), 'Fire drill at ten');
        assert.deepEqual(await shownCards(page), c.cards);
        assert.equal(await page.inputValue('#staff-notepad'), 'Projector bulb is weak');
      } else {
        await page.waitForURL(/index\.html$/);
      }
      await context.close();
    });
  }
});

test('the three configuration reads go out together, and their answers fill the page in order', async () => {
  const account = await teacher({ buzzer: true });
  await clearSingletons();
  await sql("insert into public.announcements (id, message) values (1, 'Fire drill at ten')");
  await sql("insert into public.custom_audio (id, buzzer_url, message_url) values (1, 'buzzer_hit.mp3', 'message.mp3')");
  await sql("insert into public.teacher_notes (id, note_text) values (1, 'Projector bulb is weak')");
  let hold;
  const route = async (page) => { hold = await holdRequests(page, (r) => new URL(r.url()).pathname === '/rest/v1/announcements'); };
  const { context, page } = await openDashboard(env, account, { route, wait: false });
  await hold.held;
  // The sound links and the note have been read while the notice is still held back ...
  const unread = () => unansweredReads(page, ['custom_audio', 'teacher_notes']);
  assert.deepEqual(await until(unread, (left) => left.length === 0), []);
  await page.waitForTimeout(200);
  // ... yet neither fills the page before the notice's answer.
  const filled = () => page.evaluate(() => ({
    ticker: document.getElementById('broadcast-ticker').textContent,
    buzzer: document.getElementById('buzzer-sound').getAttribute('src'),
    note: document.getElementById('staff-notepad').value,
  }));
  assert.deepEqual(await filled(), { ticker: 'Connecting...', buzzer: null, note: '' });
  hold.release();
  assert.deepEqual(await until(filled, (f) => f.note !== ''),
    { ticker: 'Fire drill at ten', buzzer: 'buzzer_hit.mp3', note: 'Projector bulb is weak' });
  await context.close();
});

test('the ticker shows the stored notice as text, and "Online" only without a row', async (t) => {
  const cases = [
    { name: 'no row', row: null, expect: 'Online' },
    { name: 'empty message stays empty', row: '', expect: '' },
    { name: 'markup stays text', row: '<b>Assembly</b> & lunch', expect: '<b>Assembly</b> & lunch' },
  ];
  const account = await teacher();
  for (const c of cases) {
    await t.test(c.name, async () => {
      await clearSingletons();
      if (c.row !== null) await sql('insert into public.announcements (id, message) values (1, $1)', [c.row]);
      const { context, page } = await openDashboard(env, account);
      assert.equal(await page.textContent('#broadcast-ticker'), c.expect);
      assert.equal(await page.locator('#broadcast-ticker b').count(), 0);
      await context.close();
    });
  }
});

test('no singleton rows: no sound sources and an empty note', async () => {
  await clearSingletons();
  const { context, page } = await openDashboard(env, await teacher({ buzzer: true }));
  const state = await page.evaluate(() => ({
    buzzer: document.getElementById('buzzer-sound').hasAttribute('src'),
    message: document.getElementById('message-sound').hasAttribute('src'),
    note: document.getElementById('staff-notepad').value,
  }));
  assert.deepEqual(state, { buzzer: false, message: false, note: '' });
  await context.close();
});

test('the greeting reads first_name as text', async (t) => {
  const cases = [
    { name: 'a first name', data: { first_name: 'Ada', last_name: 'Lovelace' }, expect: 'Welcome, Ada' },
    { name: 'no first name', data: {}, expect: 'Welcome, ' },
    { name: 'markup in the name', data: { first_name: '<i>Bo</i>' }, expect: 'Welcome, <i>Bo</i>' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const email = `greet-${Math.random().toString(16).slice(2)}@school.test`;
      const password = 'greeting-password-1';
      const { error } = await newClient().auth.signUp({ email, password, options: { data: c.data } });
      assert.equal(error, null);
      const { context, page } = await openDashboard(env, { email, password });
      assert.equal(await page.textContent('#user-greeting'), c.expect);
      assert.equal(await page.locator('#user-greeting i').count(), 0);
      await context.close();
    });
  }
});

test('the administrator sidebar shows only for the exact administrator e-mail', async (t) => {
  const admin = { email: ADMIN_EMAIL, password: ADMIN_PASSWORD };
  await t.test('administrator', async () => {
    const { context, page } = await openDashboard(env, admin);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('sidebar')).display), 'flex');
    const links = await page.$$eval('#sidebar a', (as) => as.map((a) => [a.textContent, a.getAttribute('href')]));
    assert.deepEqual(links, [['🏠 Dashboard', 'dashboard.html'], ['⚙️ Control Deck', 'admin.html']]);
    await context.close();
  });
  await t.test('a teacher', async () => {
    const { context, page } = await openDashboard(env, await teacher());
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('sidebar')).display), 'none');
    await context.close();
  });
});

test('an administrator e-mail setting that differs only in letter case shows no sidebar', async () => {
  const dir = await pageFolderWith('dashboard.html', [[`adminEmail: "${ADMIN_EMAIL}"`, `adminEmail: "${ADMIN_EMAIL.toUpperCase()}"`]]);
  // Served from a second folder on the same origin: swap the server's root for this test.
  const original = env.server.root;
  await env.server.close();
  env.server = await servePages(dir);
  try {
    const { context, page } = await openDashboard(env, { email: ADMIN_EMAIL, password: ADMIN_PASSWORD });
    assert.match(await page.textContent('#user-greeting'), /^Welcome, /);
    assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('sidebar')).display), 'none');
    await context.close();
  } finally {
    await env.server.close();
    env.server = await servePages(original);
  }
});

test('signed out, the dashboard goes to the sign-in page before any card shows', async () => {
  const { context, page } = await openPage(env.browser);
  await page.addInitScript(() => {
    window.addEventListener('DOMContentLoaded', () => {
      new MutationObserver(() => {
        if ([...document.querySelectorAll('.card')].some((c) => c.style.display === 'flex')) sessionStorage.setItem('card-shown', '1');
      }).observe(document.body, { attributes: true, subtree: true });
    });
  });
  await page.goto(env.server.url('dashboard.html'));
  await page.waitForURL(/index\.html$/);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('card-shown')), null);
  await context.close();
});

test('a session the service no longer knows does not bounce between the pages', async () => {
  const account = await createTeacher('gone');
  const { context, page } = await openPage(env.browser);
  await storeSession(context, await sessionFor(account.email, account.password));
  await sql('delete from auth.users where id = $1', [account.id]);
  let loads = 0;
  page.on('load', () => { loads++; });
  await page.goto(env.server.url('dashboard.html'));
  await page.waitForURL(/index\.html$/);
  await page.waitForTimeout(1500);
  assert.match(page.url(), /index\.html$/);
  assert.ok(loads <= 2, `the pages kept navigating (${loads} loads)`);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), SESSION_STORAGE_KEY), null);
  await context.close();
});

test('projector mode switches the theme at each press; a reload starts light', async () => {
  const { context, page } = await openDashboard(env, await teacher());
  const theme = () => page.evaluate(() => ({
    attr: document.documentElement.getAttribute('data-theme'),
    background: getComputedStyle(document.body).backgroundColor,
    card: getComputedStyle(document.getElementById('mood-card')).backgroundColor,
  }));
  const light = { background: 'rgb(245, 245, 247)', card: 'rgb(255, 255, 255)' };
  const dark = { background: 'rgb(11, 11, 12)', card: 'rgb(28, 28, 30)' };
  await page.emulateMedia({ reducedMotion: 'reduce' });
  await page.evaluate(() => { document.body.style.transition = 'none'; });
  assert.deepEqual(await theme(), { attr: null, ...light });
  await page.click('text=🌓 Projector Mode');
  assert.deepEqual(await theme(), { attr: 'dark', ...dark });
  await page.click('text=🌓 Projector Mode');
  assert.deepEqual(await theme(), { attr: 'light', ...light });
  await page.click('text=🌓 Projector Mode');
  await page.reload();
  await page.waitForFunction(() => document.getElementById('user-greeting').textContent !== '---');
  assert.equal((await theme()).attr, null);
  await context.close();
});

test('sign-out ends the session and stays on the sign-in page', async () => {
  const account = await teacher();
  const { context, page } = await openDashboard(env, account);
  await page.click('text=Sign Out');
  await page.waitForURL(/index\.html$/);
  await page.waitForTimeout(800);
  assert.match(page.url(), /index\.html$/);
  assert.equal(await page.evaluate((key) => localStorage.getItem(key), SESSION_STORAGE_KEY), null);
  await context.close();
});

test('full screen takes the card and the same button leaves it', async () => {
  const { context, page } = await openDashboard(env, await teacher({ timer: true }));
  await page.click('#timer-card .fs-btn');
  await page.waitForFunction(() => document.fullscreenElement?.id === 'timer-card');
  await page.click('#timer-card .fs-btn');
  await page.waitForFunction(() => document.fullscreenElement === null);
  await context.close();
});
