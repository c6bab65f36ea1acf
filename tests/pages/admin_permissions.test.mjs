// The teacher permissions table: listed from the backend, toggled through it, rebuilt after each toggle.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sql } from '../support/backend.mjs';
import { MODULE_CARDS } from '../../dist/js/cards/list.js';
import { usePages, teacher, until } from './harness.mjs';
import {
  openDeck, countCompletions, completions, tableTexts, setFlags, refuse, isTableRequest,
} from './admin_harness.mjs';

const env = usePages();

// The control deck's toggles, one per module of the dashboard's list, in its order.
const COLUMNS = MODULE_CARDS.map((card) => card.flag);
const OFF = { can_make_groups: false, can_set_expectations: false, can_use_noise_meter: false, can_see_timetable: false };
const HOSTILE_EMAIL = `<img src=x onerror="window.injected=1">"quoted" & 'single' <b>bold</b>`;

const storedFlags = async (id) => (await sql(`select ${COLUMNS.join(', ')} from public.profiles where id = $1`, [id]))[0];

/** The buttons of the row whose e-mail cell reads `email`: [{text, cls}]. */
function buttonsOf(page, email) {
  return page.evaluate((e) => {
    const row = [...document.getElementById('table-body').rows].find((r) => r.cells[0].textContent === e);
    return row ? [...row.querySelectorAll('button')].map((b) => ({ text: b.textContent, cls: b.className })) : null;
  }, email);
}

function clickFlag(page, email, column) {
  return page.evaluate(([e, col]) => {
    const row = [...document.getElementById('table-body').rows].find((r) => r.cells[0].textContent === e);
    row.querySelectorAll('button')[col].click();
  }, [email, COLUMNS.indexOf(column)]);
}

const shown = (on) => ({ text: on ? 'ON' : 'OFF', cls: `btn-toggle ${on ? 'on' : 'off'}` });

test('every profile is listed as stored, e-mails as plain text, in the order the backend gives', async () => {
  const plain = await teacher({ timer: true, buzzer: true, prefix: 'listed' });
  const hostile = await teacher({ picker: true, prefix: 'hostile' });
  await sql('update public.profiles set email = $2 where id = $1', [hostile.id, HOSTILE_EMAIL]);
  const { context, page } = await openDeck(env);

  const stored = await sql(`select email, ${COLUMNS.join(', ')} from public.profiles`);
  const rows = await tableTexts(page, 'table-body');
  assert.deepEqual(rows.map((r) => r[0]).sort(), stored.map((p) => p.email).sort());
  assert.ok(rows.some((r) => r[0] === plain.email));
  for (const profile of stored) {
    assert.deepEqual(await buttonsOf(page, profile.email), COLUMNS.map((c) => shown(profile[c])), profile.email);
  }
  // The administrator's own profile is listed like any other.
  assert.ok(rows.some((r) => r[0] === process.env.SLATEWISE_TEST_ADMIN_EMAIL));

  // The markup in the e-mail stays text: no element was made from it and nothing ran.
  assert.equal(await page.evaluate(() => document.querySelectorAll('#table-body img, #table-body td b b').length), 0);
  assert.equal(await page.evaluate(() => window.injected), undefined);
  assert.equal(await page.evaluate(() => document.querySelectorAll('#table-body td > b').length), rows.length,
    'each e-mail in bold');
  await context.close();
});

test('a button writes the negation of what it showed and the rebuilt table shows the stored value', async (t) => {
  const account = await teacher({ prefix: 'toggled' });
  const { context, page, requests } = await openDeck(env);
  await countCompletions(page, 'loadTeachers');
  let reloads = 0;

  const cases = COLUMNS.flatMap((column) => [false, true].map((before) => ({ column, before })));
  for (const c of cases) {
    await t.test(`${c.column} ${c.before ? 'ON' : 'OFF'}`, async () => {
      // The other flags hold the opposite value, so a write to the wrong column shows.
      const flags = Object.fromEntries(COLUMNS.map((col) => [col, col === c.column ? c.before : !c.before]));
      await setFlags(account.id, {
        timer: flags.can_see_timer, picker: flags.can_see_picker, buzzer: flags.has_buzzer,
        groups: flags.can_make_groups, expectations: flags.can_set_expectations, noiseMeter: flags.can_use_noise_meter,
        timetable: flags.can_see_timetable,
      });
      await page.evaluate(() => loadTeachers());
      await completions(page, 'loadTeachers', ++reloads);
      assert.deepEqual(await buttonsOf(page, account.email), COLUMNS.map((col) => shown(flags[col])));

      const writes = requests.all().filter((r) => r.method === 'PATCH').length;
      await clickFlag(page, account.email, c.column);
      await completions(page, 'loadTeachers', ++reloads);

      const patch = requests.all().filter((r) => r.method === 'PATCH').slice(writes);
      assert.equal(patch.length, 1);
      assert.deepEqual(JSON.parse(patch[0].body), { [c.column]: !c.before });
      assert.equal(patch[0].query, `?id=eq.${account.id}`);
      const expected = { ...flags, [c.column]: !c.before };
      assert.deepEqual(await storedFlags(account.id), expected);
      assert.deepEqual(await buttonsOf(page, account.email), COLUMNS.map((col) => shown(expected[col])));
    });
  }
  await context.close();
});

test('two quick clicks on one button change the flag once', async () => {
  const account = await teacher({ prefix: 'doubleclick' });
  const { context, page, requests } = await openDeck(env);
  await countCompletions(page, 'loadTeachers');
  await page.evaluate((email) => {
    const row = [...document.getElementById('table-body').rows].find((r) => r.cells[0].textContent === email);
    const button = row.querySelectorAll('button')[1];
    button.click();
    button.click();
  }, account.email);
  await completions(page, 'loadTeachers', 2);

  const patches = requests.all().filter((r) => r.method === 'PATCH').map((r) => JSON.parse(r.body));
  assert.deepEqual(patches, [{ can_see_picker: true }, { can_see_picker: true }]);
  assert.deepEqual(await storedFlags(account.id), { can_see_timer: false, can_see_picker: true, has_buzzer: false, ...OFF });
  assert.deepEqual(await buttonsOf(page, account.email), COLUMNS.map((c) => shown(c === 'can_see_picker')));
  await context.close();
});

test('a teacher cannot change a flag through the API; the table keeps showing what is stored', async (t) => {
  const own = await teacher({ prefix: 'selfpromote' });
  const other = await teacher({ timer: true, prefix: 'victim' });
  const attempts = [
    { name: 'own buzzer on', by: own, target: own, change: { has_buzzer: true } },
    { name: 'own three modules on', by: own, target: own, change: { can_see_timer: true, can_see_picker: true, has_buzzer: true } },
    { name: "another teacher's timer off", by: own, target: other, change: { can_see_timer: false } },
  ];
  for (const a of attempts) {
    await t.test(a.name, async () => {
      const before = await storedFlags(a.target.id);
      await a.by.client.from('profiles').update(a.change).eq('id', a.target.id);
      assert.deepEqual(await storedFlags(a.target.id), before, 'nothing changed in the database');
    });
  }
  const { context, page } = await openDeck(env);
  assert.deepEqual(await buttonsOf(page, own.email), COLUMNS.map(() => shown(false)));
  assert.deepEqual(await buttonsOf(page, other.email), COLUMNS.map((c) => shown(c === 'can_see_timer')));
  await context.close();
});

test('a refused toggle leaves the flag and the table as they were, and the table is still rebuilt', async () => {
  const account = await teacher({ picker: true, prefix: 'refused' });
  const { context, page } = await openDeck(env, undefined, {
    route: (p) => refuse(p, (r) => isTableRequest(r, 'profiles', 'PATCH')),
  });
  await countCompletions(page, 'loadTeachers');
  await page.evaluate(() => { for (const row of document.getElementById('table-body').rows) row.dataset.old = '1'; });
  await clickFlag(page, account.email, 'can_see_picker');
  await completions(page, 'loadTeachers', 1);

  assert.equal(await page.evaluate(() => document.querySelectorAll('#table-body tr[data-old]').length), 0, 'rows rebuilt');
  assert.deepEqual(await storedFlags(account.id), { can_see_timer: false, can_see_picker: true, has_buzzer: false, ...OFF });
  assert.deepEqual(await buttonsOf(page, account.email), COLUMNS.map((c) => shown(c === 'can_see_picker')));
  await context.close();
});

test('a failed read of the profiles says so, keeps the rows shown and is retried by itself', async () => {
  const account = await teacher({ timer: true, prefix: 'unlisted' });
  let failing = true;
  const { context, page } = await openDeck(env, undefined, {
    route: (p) => refuse(p, (r) => failing && isTableRequest(r, 'profiles'), { abort: true }),
  });
  const status = () => page.textContent('#teachers-status');
  assert.deepEqual(await tableTexts(page, 'table-body'), []);
  assert.equal(await until(status, (s) => s !== ''), 'Could not load, retrying...');
  assert.equal(await page.isVisible('#teacher-table thead'), true);

  failing = false;
  await page.waitForFunction((e) => [...document.querySelectorAll('#table-body td')].some((td) => td.textContent === e), account.email);
  assert.equal(await status(), '');
  const listed = await tableTexts(page, 'table-body');

  // A later read that fails (after a toggle, say) leaves the table as it was.
  failing = true;
  await page.evaluate(() => loadTeachers());
  assert.equal(await until(status, (s) => s !== ''), 'Could not load, retrying...');
  assert.deepEqual(await tableTexts(page, 'table-body'), listed);
  assert.deepEqual(await buttonsOf(page, account.email), COLUMNS.map((c) => shown(c === 'can_see_timer')));
  failing = false;
  assert.equal(await until(status, (s) => s === '', { timeout: 15000 }), '');
  await context.close();
});

// In-page: each toggle of the table, whether it lies inside the window and its card without
// scrolling sideways, and the name it is heard with.
const TOGGLES_SEEN = `(() => {
  const card = document.getElementById('teacher-table').closest('.admin-card');
  const edge = Math.min(innerWidth, card.getBoundingClientRect().right);
  return {
    sideways: card.scrollWidth > card.clientWidth + 1 || document.scrollingElement.scrollWidth > innerWidth + 1,
    toggles: [...document.querySelectorAll('#table-body button')].map((b) => ({
      inside: b.getBoundingClientRect().right <= edge + 1 && b.getBoundingClientRect().left >= 0,
      name: b.getAttribute('aria-labelledby').split(' ').map((id) => document.getElementById(id).textContent).join(' '),
    })),
  };
})()`;

test('at 800x600 every toggle is on screen and named, however many modules there are', async (t) => {
  const account = await teacher({ prefix: 'narrow' });
  const cases = [
    { name: 'the modules of today', extra: 0 },
    // More tools to come: the list served with twelve more modules.
    { name: 'twelve more modules', extra: 12 },
    // 200% text: the browser's default font size doubled.
    { name: 'twelve more modules, 200% text', extra: 12, doubleText: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const route = (p) => p.route('**/js/cards/list.js', async (request) => {
        const answer = await request.fetch();
        const more = `Array.from({ length: ${c.extra} }, (_, i) => ({ flag: 'can_use_tool_' + i, column: 'Future Tool ' + i }))`;
        const body = (await answer.text()).replace('CARDS.filter((card) => card.flag !== null)',
          `CARDS.filter((card) => card.flag !== null).concat(${more})`);
        await request.fulfill({ response: answer, body });
      });
      const { context, page } = await openDeck(env, undefined, { route });
      await page.setViewportSize({ width: 800, height: 600 });
      if (c.doubleText) await page.evaluate(() => { document.documentElement.style.fontSize = '200%'; });
      const seen = await page.evaluate(TOGGLES_SEEN);
      const rows = (await tableTexts(page, 'table-body')).length;
      assert.equal(seen.toggles.length, rows * (COLUMNS.length + c.extra));
      assert.equal(seen.sideways, false, 'nothing to scroll sideways');
      assert.deepEqual(seen.toggles.filter((toggle) => !toggle.inside), [], 'every toggle inside the window');
      assert.ok(seen.toggles.map((toggle) => toggle.name).includes(`OFF Timer Card ${account.email}`));
      if (c.extra) assert.ok(seen.toggles.map((toggle) => toggle.name).includes(`OFF Future Tool 11 ${account.email}`));
      await context.close();
    });
  }
});
