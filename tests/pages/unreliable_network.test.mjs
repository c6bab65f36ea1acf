// The pages behind a relay that refuses, drops or delays chosen requests: a failed read is never
// taken for "nothing stored", nothing typed is lost, and failures show instead of passing for success.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { sql } from '../support/backend.mjs';
import { BACKEND_URL, openPage, sessionFor, storeSession, servePages, launchBrowser, SESSION_STORAGE_KEY } from '../support/browser.mjs';
import { startRelay } from '../support/relay.mjs';
import { teacher, until } from './harness.mjs';
import { ADMIN } from './admin_harness.mjs';

const env = {};
let relay;

// The built pages, talking to the relay instead of the backend.
async function pagesThroughRelay(relayUrl) {
  const dir = await fs.mkdtemp(path.join(os.tmpdir(), 'slatewise-relay-pages-'));
  await fs.cp(process.env.SLATEWISE_TEST_PAGE_DIR, dir, { recursive: true });
  // Every page takes the service's address from this one module.
  for (const file of ['js/backend.js']) {
    const text = await fs.readFile(path.join(dir, file), 'utf8');
    if (!text.includes(BACKEND_URL)) throw new Error(`${file} does not name ${BACKEND_URL}`);
    await fs.writeFile(path.join(dir, file), text.replaceAll(BACKEND_URL, relayUrl));
  }
  return dir;
}

before(async () => {
  relay = await startRelay();
  env.server = await servePages(await pagesThroughRelay(relay.url));
  env.browser = await launchBrowser();
});
after(async () => {
  await env.browser?.close();
  await env.server?.close();
  await relay?.close();
});

// The ways a request fails: the service's own errors and a cut connection.
const FAILURES = {
  'a 503': { status: 503, json: { code: '', details: null, hint: null, message: 'Service Unavailable' } },
  'a 401': { status: 401, json: { code: 'PGRST301', details: null, hint: null, message: 'JWT expired' } },
  'a dropped connection': 'drop',
};
const API = /^\/(rest|auth)\/v1\//;

async function signedIn(account) {
  const { context, page } = await openPage(env.browser);
  await storeSession(context, await sessionFor(account.email, account.password));
  return { context, page };
}
const text = (page, id) => page.evaluate((i) => document.getElementById(i).textContent, id);
const value = (page, id) => page.evaluate((i) => document.getElementById(i).value, id);
const storedNote = async () => (await sql('select note_text from public.teacher_notes where id = 1'))[0]?.note_text;
const isNoteWrite = (line) => /^(POST|PATCH) \/rest\/v1\/teacher_notes/.test(line);
const greeted = (page) => page.waitForFunction(() => document.getElementById('user-greeting').textContent !== '---');

test('dashboard: a failed note read is not an empty note; typing waits for the stored one', async (t) => {
  for (const [name, failure] of Object.entries(FAILURES)) {
    await t.test(name, async () => {
      relay.clear();
      await sql('truncate public.teacher_notes');
      await sql("insert into public.teacher_notes (id, note_text) values (1, 'Projector bulb is weak')");
      const rule = relay.when({ method: 'GET', path: '/rest/v1/teacher_notes' }, failure);
      const { context, page } = await signedIn(await teacher());
      await page.goto(env.server.url('dashboard.html'));
      await until(() => text(page, 'save-status-text'), (s) => s === 'Could not load, retrying...');
      assert.equal(await value(page, 'staff-notepad'), '', 'the pad stays unfilled');

      await page.focus('#staff-notepad');
      await page.keyboard.type('Lamp fixed');
      await until(() => text(page, 'save-status-text'), (s) => s === 'Not saved yet, retrying...');
      await page.waitForTimeout(1500);
      assert.deepEqual(relay.seen(isNoteWrite), [], 'nothing that could overwrite the stored note is sent');
      assert.equal(await storedNote(), 'Projector bulb is weak');

      rule.times = 0;
      const merged = 'Projector bulb is weak\nLamp fixed';
      assert.equal(await until(storedNote, (v) => v === merged, { timeout: 15000 }), merged);
      assert.equal(await value(page, 'staff-notepad'), merged);
      assert.equal(await until(() => text(page, 'save-status-text'), (s) => s === 'Saved to Cloud ✓'), 'Saved to Cloud ✓');
      await context.close();
    });
  }
});

test('control deck: a failed read keeps its write button disabled and says so, until it succeeds', async (t) => {
  const cases = [
    { name: 'sound links', path: '/rest/v1/custom_audio', button: 'audio-save-btn', status: 'audio-status', inputs: ['buzzer-url-input', 'message-url-input'] },
    { name: 'notice', path: '/rest/v1/announcements', button: 'broadcast-save-btn', status: 'announcement-status', inputs: ['announcement-input'] },
    { name: 'roster', path: '/rest/v1/rosters', button: 'roster-save-btn', status: 'sync-status', inputs: ['admin-roster-text'] },
  ];
  const stored = async () => (await sql(`select
      (select row(buzzer_url, message_url)::text from public.custom_audio where id = 1) as audio,
      (select message from public.announcements where id = 1) as notice,
      (select student_names from public.rosters where class_id = '8a') as roster`))[0];
  for (const c of cases) {
    for (const [failureName, failure] of Object.entries(FAILURES)) {
      await t.test(`${c.name}, ${failureName}`, async () => {
        relay.clear();
        await sql('truncate public.custom_audio, public.announcements, public.rosters');
        await sql("insert into public.custom_audio (id, buzzer_url, message_url) values (1, 'bell.mp3', 'shush.mp3')");
        await sql("insert into public.announcements (id, message) values (1, 'Fire drill at ten')");
        await sql("insert into public.rosters (class_id, student_names) values ('8a', 'Ann\nBo')");
        const before = await stored();
        const rule = relay.when({ method: 'GET', path: c.path }, failure);
        const { context, page } = await signedIn(ADMIN);
        await page.goto(env.server.url('admin.html'));
        await until(() => text(page, c.status), (s) => s === 'Could not load, retrying...');
        assert.equal(await page.isDisabled(`#${c.button}`), true);
        for (const input of c.inputs) assert.equal(await value(page, input), '');
        // A click on the disabled button sends nothing.
        await page.evaluate((id) => document.getElementById(id).click(), c.button);
        await page.waitForTimeout(500);
        assert.deepEqual(await stored(), before);
        assert.deepEqual(relay.seen((l) => /^(POST|PATCH) /.test(l)), []);

        rule.times = 0;
        await page.waitForFunction((id) => !document.getElementById(id).disabled, c.button, { timeout: 15000 });
        assert.equal(await text(page, c.status), '');
        assert.notEqual(await value(page, c.inputs[0]), '');
        await page.click(`#${c.button}`);
        await page.waitForTimeout(800);
        assert.deepEqual(await stored(), before, 'pushing what was loaded stores the same values');
        await context.close();
      });
    }
  }
});

test('roster editor: names are pushed to the class they were loaded for', async (t) => {
  await t.test('changing class before the read answers', async () => {
    relay.clear();
    await sql('truncate public.rosters');
    await sql("insert into public.rosters (class_id, student_names) values ('8a', 'Ann\nBo'), ('8b', 'Bea\nCal')");
    const { context, page } = await signedIn(ADMIN);
    await page.goto(env.server.url('admin.html'));
    await until(() => value(page, 'admin-roster-text'), (v) => v === 'Ann\nBo');
    relay.when({ method: 'GET', path: '/rest/v1/rosters' }, { delayMs: 1500 });
    await page.selectOption('#admin-roster-select', '8b');
    assert.equal(await page.isDisabled('#roster-save-btn'), true, 'no push while the roster is loading');
    await page.evaluate(() => document.getElementById('roster-save-btn').click());
    await until(() => value(page, 'admin-roster-text'), (v) => v === 'Bea\nCal');
    await page.fill('#admin-roster-text', 'Bea\nCal\nDee');
    await page.click('#roster-save-btn');
    await until(() => text(page, 'sync-status'), (s) => s === '✓ Synced!');
    assert.deepEqual(await sql('select class_id, student_names from public.rosters order by class_id'),
      [{ class_id: '8a', student_names: 'Ann\nBo' }, { class_id: '8b', student_names: 'Bea\nCal\nDee' }]);
    await context.close();
  });

  await t.test('changing class with unsaved edits asks first', async () => {
    relay.clear();
    await sql('truncate public.rosters');
    await sql("insert into public.rosters (class_id, student_names) values ('8a', 'Ann'), ('8c', 'Cy')");
    const { context, page } = await signedIn(ADMIN);
    await page.goto(env.server.url('admin.html'));
    await until(() => value(page, 'admin-roster-text'), (v) => v === 'Ann');
    await page.fill('#admin-roster-text', 'Ann\nAmy');
    const asked = [];
    let answer = false;
    page.on('dialog', (dialog) => { asked.push(dialog.message()); return answer ? dialog.accept() : dialog.dismiss(); });

    await page.selectOption('#admin-roster-select', '8c');
    assert.deepEqual(asked, ['Discard the unsaved changes to this roster?']);
    assert.equal(await value(page, 'admin-roster-select'), '8a', 'Cancel keeps the class');
    assert.equal(await value(page, 'admin-roster-text'), 'Ann\nAmy', 'and the edits');
    await page.click('#roster-save-btn');
    await until(() => text(page, 'sync-status'), (s) => s === '✓ Synced!');
    assert.equal((await sql("select student_names from public.rosters where class_id = '8a'"))[0].student_names, 'Ann\nAmy');

    await page.fill('#admin-roster-text', 'dropped');
    answer = true;
    await page.selectOption('#admin-roster-select', '8c');
    await until(() => value(page, 'admin-roster-text'), (v) => v === 'Cy');
    assert.equal(asked.length, 2);
    assert.equal((await sql("select student_names from public.rosters where class_id = '8a'"))[0].student_names, 'Ann\nAmy');
    await context.close();
  });
});

test('handover note: a failed save says so, is kept on this machine and retried by itself', async (t) => {
  await t.test('retried until the service takes it', async () => {
    relay.clear();
    await sql('truncate public.teacher_notes');
    await sql("insert into public.teacher_notes (id, note_text) values (1, 'Room 4')");
    const account = await teacher();
    const { context, page } = await signedIn(account);
    await page.goto(env.server.url('dashboard.html'));
    await until(() => value(page, 'staff-notepad'), (v) => v === 'Room 4');
    const rule = relay.when({ method: 'PATCH', path: '/rest/v1/teacher_notes' }, FAILURES['a 503']);
    await page.focus('#staff-notepad');
    await page.keyboard.press('End');
    await page.keyboard.type(': heating off');
    await until(() => text(page, 'save-status-text'), (s) => s === 'Not saved yet, retrying...');
    const kept = JSON.parse(await page.evaluate(() => localStorage.getItem('slatewise-card-pending')));
    // Kept for this account alone: another one signing in here never sees it.
    assert.deepEqual(Object.keys(kept), [account.id]);
    assert.equal(kept[account.id].findLast((entry) => entry.key === 'note').op.text, 'Room 4: heating off');
    rule.times = 0;
    assert.equal(await until(storedNote, (v) => v === 'Room 4: heating off', { timeout: 15000 }), 'Room 4: heating off');
    assert.equal(await until(() => text(page, 'save-status-text'), (s) => s === 'Saved to Cloud ✓'), 'Saved to Cloud ✓');
    assert.equal(await page.evaluate(() => localStorage.getItem('slatewise-card-pending')), null);
    await context.close();
  });

  await t.test('restored and saved after the page was closed unsaved', async () => {
    relay.clear();
    await sql('truncate public.teacher_notes');
    await sql("insert into public.teacher_notes (id, note_text) values (1, 'Room 5')");
    const { context, page } = await signedIn(await teacher());
    await page.goto(env.server.url('dashboard.html'));
    await until(() => value(page, 'staff-notepad'), (v) => v === 'Room 5');
    relay.when({ method: 'PATCH', path: '/rest/v1/teacher_notes' }, 'drop');
    await page.focus('#staff-notepad');
    await page.keyboard.press('End');
    await page.keyboard.type(', window stuck');
    await until(() => text(page, 'save-status-text'), (s) => s === 'Not saved yet, retrying...');
    await page.close();

    relay.clear();
    const again = await context.newPage();
    await again.goto(env.server.url('dashboard.html'));
    assert.equal(await until(storedNote, (v) => v === 'Room 5, window stuck', { timeout: 15000 }), 'Room 5, window stuck');
    assert.equal(await value(again, 'staff-notepad'), 'Room 5, window stuck');
    await context.close();
  });
});

// Dashboards on one machine share the kept copy: the text typed in one that could not save
// is stored once, whether its window stays open or closes before the service answers.
test('handover note: text one dashboard could not save is neither dropped nor doubled by another', async (t) => {
  for (const firstCloses of [true, false]) {
    await t.test(firstCloses ? 'its window closed' : 'its window still open', async () => {
      relay.clear();
      await sql('truncate public.teacher_notes');
      await sql("insert into public.teacher_notes (id, note_text) values (1, 'Room 7')");
      const rule = relay.when({ method: 'GET', path: '/rest/v1/teacher_notes' }, FAILURES['a 503']);
      const { context, page: first } = await signedIn(await teacher());
      const second = await context.newPage();
      for (const page of [first, second]) {
        await page.goto(env.server.url('dashboard.html'));
        await until(() => text(page, 'save-status-text'), (s) => s === 'Could not load, retrying...');
      }
      await first.focus('#staff-notepad');
      await first.keyboard.type('Bus late');
      await until(() => text(first, 'save-status-text'), (s) => s === 'Not saved yet, retrying...');
      if (firstCloses) await first.close();

      rule.times = 0;
      const merged = 'Room 7\nBus late';
      const open = firstCloses ? [second] : [first, second];
      // Every open pad shows the text once (a doubled one would show there first), and so does the store.
      for (const page of open) {
        assert.equal(await until(() => value(page, 'staff-notepad'), (v) => v === merged, { timeout: 20000 }), merged);
      }
      assert.equal(await until(storedNote, (v) => v === merged), merged);
      await context.close();
    });
  }
});

test('handover note: a save never overwrites a newer note this dashboard has not seen', async () => {
  relay.clear();
  await sql('truncate public.teacher_notes');
  await sql("insert into public.teacher_notes (id, note_text) values (1, 'Room 6')");
  const a = await signedIn(await teacher());
  const b = await signedIn(await teacher());
  for (const { page } of [a, b]) {
    await page.goto(env.server.url('dashboard.html'));
    await until(() => value(page, 'staff-notepad'), (v) => v === 'Room 6');
  }
  await b.page.focus('#staff-notepad');
  await b.page.keyboard.press('End');
  await b.page.keyboard.type(' - chairs moved');
  await until(storedNote, (v) => v === 'Room 6 - chairs moved');

  await a.page.focus('#staff-notepad');
  await a.page.keyboard.press('End');
  await a.page.keyboard.type(' - plant watered');
  const both = 'Room 6 - chairs moved\nRoom 6 - plant watered';
  assert.equal(await until(storedNote, (v) => v === both, { timeout: 15000 }), both);
  assert.equal(await until(() => value(a.page, 'staff-notepad'), (v) => v === both), both);
  assert.equal(await until(() => text(a.page, 'save-status-text'), (s) => s === 'Saved to Cloud ✓'), 'Saved to Cloud ✓');
  await a.context.close();
  await b.context.close();
});

test('dashboard start-up without the service: the last load, an offline state, and the session kept', async (t) => {
  const cases = [
    { name: 'service unreachable', failure: 'drop', offline: true },
    { name: 'service failing with 503', failure: FAILURES['a 503'], offline: true },
    // The next morning: the token has run out and cannot be renewed; the app starts at the sign-in page.
    { name: 'expired token, service unreachable, from the sign-in page', failure: 'drop', offline: true, expired: true },
    { name: 'session refused with 403', failure: { status: 403, json: { code: 403, msg: 'invalid JWT' } }, userOnly: true, offline: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      relay.clear();
      await sql('truncate public.teacher_notes, public.rosters, public.announcements, public.class_moods');
      await sql("insert into public.rosters (class_id, student_names) values ('8a', 'Ann\nBo\nCy')");
      await sql("insert into public.announcements (id, message) values (1, 'Sports day')");
      await sql("insert into public.teacher_notes (id, note_text) values (1, 'Room 7')");
      const account = await teacher({ timer: true, picker: true, buzzer: true });
      const { context, page } = await signedIn(account);
      await page.goto(env.server.url('dashboard.html'));
      await until(() => text(page, 'broadcast-ticker'), (s) => s === 'Sports day');
      await until(() => value(page, 'name-list'), (v) => v === 'Ann\nBo\nCy');

      relay.when({ path: c.userOnly ? '/auth/v1/user' : API }, c.failure);
      if (c.expired) {
        await page.evaluate((key) => {
          const session = JSON.parse(localStorage.getItem(key));
          session.expires_at = Math.floor(Date.now() / 1000) - 60;
          localStorage.setItem(key, JSON.stringify(session));
        }, SESSION_STORAGE_KEY);
        await page.goto(env.server.url('index.html'));
        await page.waitForURL(/dashboard\.html$/);
      } else {
        await page.reload();
      }
      if (!c.offline) {
        await page.waitForURL(/index\.html$/);
        assert.equal(await page.evaluate((key) => localStorage.getItem(key), SESSION_STORAGE_KEY), null);
        await context.close();
        return;
      }
      await greeted(page);
      assert.equal(await text(page, 'user-greeting'), 'Welcome, Test');
      assert.equal(await text(page, 'broadcast-ticker'), 'Offline, retrying...');
      const cards = await page.evaluate(() => [...document.querySelectorAll('.card')].filter((c) => c.style.display === 'flex').map((c) => c.id));
      assert.deepEqual(cards, ['timer-card', 'picker-card', 'shush-card', 'mood-card', 'notes-card']);
      assert.equal(await value(page, 'name-list'), 'Ann\nBo\nCy');
      await page.click('#picker-btn');
      assert.ok(['Ann', 'Bo', 'Cy'].includes(await until(() => text(page, 'picked-name'), (s) => s !== '---')));
      assert.notEqual(await page.evaluate((key) => localStorage.getItem(key), SESSION_STORAGE_KEY), null);

      await page.click('.mood-b:has-text("Great")');
      assert.equal(await until(() => text(page, 'vote-status'), (s) => s !== ''), 'Not recorded, try again');
      assert.equal(await page.$$eval('.mood-b', (bs) => bs.every((b) => !b.disabled)), true);
      await page.focus('#staff-notepad');
      await page.keyboard.type('Offline note');
      await until(() => text(page, 'save-status-text'), (s) => s === 'Not saved yet, retrying...');

      relay.clear();
      await page.evaluate(() => window.dispatchEvent(new Event('online')));
      await until(() => text(page, 'broadcast-ticker'), (s) => s === 'Sports day', { timeout: 15000 });
      const merged = 'Room 7\nOffline note';
      assert.equal(await until(storedNote, (v) => v === merged, { timeout: 15000 }), merged);
      assert.deepEqual(await sql('select count(*)::int as n from public.class_moods'), [{ n: 0 }], 'votes are not queued');
      await context.close();
    });
  }
});

test('sign-up that needs an e-mail confirmation says so instead of "Success!"', async () => {
  relay.clear();
  const email = `confirm-${Date.now()}@school.test`;
  // The service answers as a project with confirmation on: the new user, no session.
  relay.when({ method: 'POST', path: '/auth/v1/signup' }, {
    status: 200,
    json: {
      id: '6d0c5e7e-2f7b-4b7a-9a59-6f7c2f1e9a10', aud: 'authenticated', role: 'authenticated', email,
      phone: '', confirmation_sent_at: new Date().toISOString(), app_metadata: { provider: 'email', providers: ['email'] },
      user_metadata: { first_name: 'Ada', last_name: '' }, identities: [], created_at: new Date().toISOString(),
      updated_at: new Date().toISOString(),
    },
  });
  const { context, page } = await openPage(env.browser);
  await page.goto(env.server.url('index.html'));
  await page.click('#toggle-text');
  await page.fill('#firstname', 'Ada');
  await page.fill('#email', email);
  await page.fill('#password', 'pw-confirm-12345');
  await page.click('#auth-btn');
  assert.equal(await until(() => text(page, 'msg'), (s) => s !== ''), 'Check your e-mail to confirm your account, then log in.');
  await context.close();
});

test('report: a failed regeneration says so and keeps the figures shown before', async () => {
  relay.clear();
  await sql('truncate public.class_moods');
  await sql("insert into public.class_moods (class_id, good_votes, ok_votes, bad_votes) values ('8b', 1, 0, 0)");
  const { context, page } = await signedIn(ADMIN);
  await page.goto(env.server.url('admin.html'));
  await page.click('#report-btn');
  await until(() => page.evaluate(() => document.getElementById('report-table-body').rows.length), (n) => n === 7);
  const figures = () => page.evaluate(() => [...document.getElementById('report-table-body').rows].map((r) => r.textContent));
  const before = await figures();
  const date = await text(page, 'report-date');
  await page.evaluate(() => { document.getElementById('report-date').textContent = 'earlier date'; });

  relay.when({ method: 'GET', path: '/rest/v1/class_moods' }, FAILURES['a 503']);
  await page.click('#report-btn');
  assert.equal(await until(() => text(page, 'report-status'), (s) => s !== ''), 'Could not compile the report. Try again.');
  assert.deepEqual(await figures(), before);
  assert.equal(await text(page, 'report-date'), 'earlier date', 'the figures keep their own date');
  assert.equal(await page.textContent('#report-btn'), 'Generate Report');

  relay.clear();
  await page.click('#report-btn');
  await until(() => text(page, 'report-date'), (s) => s === date);
  assert.equal(await text(page, 'report-status'), '');
  await context.close();
});

test('roster clean-up keeps quoted spreadsheet cells whole', async (t) => {
  relay.clear();
  const { context, page } = await signedIn(ADMIN);
  await page.goto(env.server.url('admin.html'));
  // The button is enabled in the markup until the start-up read disables it: wait for that read to answer.
  await page.waitForLoadState('networkidle');
  await page.waitForFunction(() => !document.getElementById('roster-save-btn').disabled);
  const cases = [
    { name: 'a quoted cell with a comma stays quoted', input: '"Smith, John",Ann', expect: '"Smith, John"\nAnn' },
    { name: 'doubled quotes inside', input: '"Jo ""JJ"" Lee";Bo', expect: 'Jo "JJ" Lee\nBo' },
    { name: 'rows of a pasted sheet', input: '"Li, Wei"\t"Ng, May"\r\n"Ode, Tim"\t\r\n', expect: '"Li, Wei"\n"Ng, May"\n"Ode, Tim"' },
    { name: 'a line break inside a cell', input: '"Ann\nMarie",Bo', expect: 'Ann Marie\nBo' },
    { name: 'an unclosed quote is a plain character', input: '"Ann, Bo', expect: '"Ann\nBo' },
    { name: 'a quote inside an unquoted name stays', input: 'O"Neil, Cy', expect: 'O"Neil\nCy' },
    { name: 'the unquoted rules stay', input: 'A, B;;C\tD\n', expect: 'A\nB\nC\nD' },
    { name: 'an empty quoted cell is dropped', input: '"",Ann', expect: 'Ann' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate((v) => { document.getElementById('admin-roster-text').value = v; }, c.input);
      await page.click('text=🪄 Bulk Import Clean Up (CSV/Excel)');
      assert.equal(await value(page, 'admin-roster-text'), c.expect);
    });
  }
  await context.close();
});
