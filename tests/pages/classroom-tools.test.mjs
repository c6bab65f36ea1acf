// The classroom tools in Chromium against the local backend: the picker's fair round with
// absences and undo, the group maker with pairs kept apart, the expectations board; their state
// surviving a reload, a failed read and a failed save, and kept apart between teachers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sql } from '../support/backend.mjs';
import { usePages, teacher, openDashboard, until } from './harness.mjs';

const env = usePages();

async function setRoster(classId, names) {
  await sql(`insert into public.rosters (class_id, student_names) values ($1, $2)
    on conflict (class_id) do update set student_names = excluded.student_names`, [classId, names]);
}

const text = (page, selector) => page.textContent(selector);
const stored = async (account, key) =>
  (await sql('select value from public.card_state where owner_id = $1 and key = $2', [account.id, key]))[0]?.value;
// Waits until nothing of the page's card state waits to be stored.
const allSaved = (page) => until(() => page.evaluate(() => localStorage.getItem('slatewise-card-pending')), (v) => v === null);

async function pickOnce(page) {
  await page.click('#picker-btn');
  await until(() => page.evaluate(() => !document.getElementById('picker-btn').disabled), (v) => v, { timeout: 5000 });
  return text(page, '#picked-name');
}

test('the picker goes through the class once, absent pupils left out; a new round says so; it all survives a reload', async () => {
  await setRoster('8c', 'Ann\nBo\nCy\n"Lee, Dee"');
  const account = await teacher({ picker: true });
  let { context, page } = await openDashboard(env, account);
  await page.selectOption('#roster-dropdown', '8c');
  await until(() => text(page, '#picker-left'), (v) => v === '4 of 4 left');

  // Bo is away today: marked from the card's own list.
  await page.click('#absent-count');
  await page.getByLabel('Bo', { exact: true }).check();
  assert.equal(await until(() => text(page, '#picker-left'), (v) => v === '3 of 3 left'), '3 of 3 left');
  assert.equal(await text(page, '#absent-count'), 'Absent today (1)');

  const picks = [await pickOnce(page), await pickOnce(page), await pickOnce(page)];
  assert.deepEqual([...picks].sort(), ['Ann', 'Cy', 'Lee, Dee'], 'each present pupil once, the quoted name whole');
  assert.equal(await text(page, '#picker-left'), '0 of 3 left');

  // Undo puts the last one back.
  await page.click('#picker-undo');
  assert.equal(await text(page, '#picker-left'), '1 of 3 left');
  assert.equal(await pickOnce(page), picks[2]);
  const fourth = await pickOnce(page);
  assert.notEqual(fourth, 'Bo');
  assert.match(await text(page, '#picker-round-note'), /new round/);
  assert.equal(await text(page, '#picker-left'), '2 of 3 left');
  await allSaved(page);
  assert.deepEqual(await stored(account, 'picker:8c'), { round: 2, picked: [fourth] });
  assert.deepEqual((await stored(account, 'absent:8c')).names, ['Bo']);
  await context.close();

  // Another computer (a fresh browser profile): the same round and absences.
  ({ context, page } = await openDashboard(env, account));
  await page.selectOption('#roster-dropdown', '8c');
  assert.equal(await until(() => text(page, '#picker-left'), (v) => v === '2 of 3 left'), '2 of 3 left');
  assert.equal(await text(page, '#absent-count'), 'Absent today (1)');
  await context.close();
});

test('groups: sizes within one, a kept-apart pair never together, an impossible request said in words', async () => {
  await setRoster('8d', 'Ann\nBo\nCy\nDi\nEd\nFay\nGus');
  const account = await teacher({ groups: true });
  const { context, page } = await openDashboard(env, account);
  await page.selectOption('#groups-class', '8d');
  await until(() => text(page, '#groups-present'), (v) => v === '7 present');

  await page.click('#apart-count');
  await page.selectOption('#apart-first', 'Ann');
  await page.selectOption('#apart-second', 'Bo');
  await page.click('#apart-add');
  await until(() => text(page, '#apart-count'), (v) => v === 'Keep apart (1)');

  await page.fill('#groups-number', '2');
  for (let round = 0; round < 8; round++) {
    await page.click('#groups-make');
    const groups = await page.$$eval('#groups-output li', (items) => items.map((li) => li.textContent.replace(/^Group \d+: /, '').split(', ')));
    assert.deepEqual(groups.map((g) => g.length).sort(), [2, 2, 3], `round ${round}: ${JSON.stringify(groups)}`);
    assert.ok(!groups.some((g) => g.includes('Ann') && g.includes('Bo')), `round ${round}: Ann and Bo together`);
  }
  assert.equal(await text(page, '#groups-make'), 'Regenerate');

  // Copy as text.
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('#groups-copy');
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^Group 1: .+\nGroup 2: .+\nGroup 3: .+$/);

  // One group cannot keep them apart: the card says so and keeps the last groups.
  const before = await text(page, '#groups-output');
  await page.selectOption('#groups-mode', 'count');
  await page.fill('#groups-number', '1');
  await page.click('#groups-make');
  assert.match(await text(page, '#groups-message'), /cannot all be kept apart in 1 group/);
  assert.equal(await text(page, '#groups-output'), before);
  await context.close();
});

test('the expectations board keeps its symbol, light, steps and ticks until changed', async () => {
  const account = await teacher({ expectations: true });
  let { context, page } = await openDashboard(env, account);
  await page.click('#symbol-choices >> text=Whisper');
  await page.click('#light-choices >> text=Wait');
  await page.click('#board-editor summary');
  await page.fill('#steps-input', 'Read page 12\nAnswer questions 1-4\nCheck with a partner');
  await page.fill('#after-input', 'Silent reading');
  await page.click('#board-editor summary');
  await until(() => page.$$eval('#steps-list li', (l) => l.length), (n) => n === 3);
  await page.click('#steps-list li:nth-child(2) button');
  await until(() => page.getAttribute('#steps-list li:nth-child(2) button', 'aria-checked'), (v) => v === 'true');
  await allSaved(page);
  await context.close();

  ({ context, page } = await openDashboard(env, account));
  await until(() => page.$$eval('#steps-list li', (l) => l.length), (n) => n === 3);
  const board = await page.evaluate(() => ({
    now: document.getElementById('board-now').textContent,
    pressed: [...document.querySelectorAll('#symbol-choices [aria-pressed="true"], #light-choices [aria-pressed="true"]')].map((b) => b.textContent),
    ticks: [...document.querySelectorAll('#steps-list button')].map((b) => b.getAttribute('aria-checked')),
    after: document.getElementById('after-text').textContent,
  }));
  assert.deepEqual(board, {
    now: '💬 Whisper Wait',
    pressed: ['💬Whisper', 'Wait'],
    ticks: ['false', 'true', 'false'],
    after: 'Silent reading',
  });
  await context.close();
});

test('a failed read of card state is not taken for none: changes wait and are stored over what was there', async () => {
  await setRoster('8a', 'Ann\nBo\nCy');
  const account = await teacher({ picker: true, expectations: true });
  await sql(`insert into public.card_state (owner_id, key, value) values ($1, 'absent:8a', $2),
    ($1, 'expectations', '{"symbol":"silent","steps":[{"text":"Stored step","done":false}]}')`,
  [account.id, JSON.stringify({ day: new Date().toLocaleDateString('sv'), names: ['Bo'] })]);

  let failing = true;
  const route = async (page) => page.route((url) => url.pathname === '/rest/v1/card_state', (r) => (
    failing && r.request().method() === 'GET' ? r.fulfill({ status: 503, body: '{"message":"down"}' }) : r.fallback()));
  const { context, page, requests } = await openDashboard(env, account, { route });
  assert.equal(await until(() => text(page, '#picker-save-status'), (v) => v !== ''), 'Could not load, retrying...');

  // A change made meanwhile is kept, not sent over state the page has not seen.
  await page.click('#light-choices >> text=Go');
  await page.waitForTimeout(300);
  assert.equal(requests.count((r) => r.path === '/rest/v1/card_state' && r.method !== 'GET'), 0);

  failing = false;
  await until(() => text(page, '#absent-count'), (v) => v === 'Absent today (1)', { timeout: 8000 });
  await allSaved(page);
  assert.deepEqual(await stored(account, 'expectations'),
    { symbol: 'silent', light: 'go', steps: [{ text: 'Stored step', done: false }], after: '' });
  assert.equal(await text(page, '#picker-save-status'), '');
  await context.close();
});

test('a failed save says so, keeps the change on the machine and stores it when the service answers', async () => {
  const account = await teacher({ expectations: true });
  let failing = true;
  const route = async (page) => page.route((url) => url.pathname === '/rest/v1/card_state', (r) => (
    failing && r.request().method() !== 'GET' ? r.fulfill({ status: 503, body: '{"message":"down"}' }) : r.fallback()));
  const { context, page } = await openDashboard(env, account, { route });
  await page.click('#symbol-choices >> text=Silent');
  assert.equal(await until(() => text(page, '#expectations-save-status'), (v) => v !== ''), 'Not saved yet, retrying...');
  assert.match(await page.evaluate(() => localStorage.getItem('slatewise-card-pending')), /silent/);
  failing = false;
  await allSaved(page);
  assert.equal((await stored(account, 'expectations')).symbol, 'silent');
  assert.equal(await until(() => text(page, '#expectations-save-status'), (v) => v === ''), '');
  await context.close();
});

test('two teachers\' card state stays apart', async () => {
  await setRoster('8b', 'Ann\nBo');
  const first = await teacher({ picker: true, expectations: true });
  const second = await teacher({ picker: true, expectations: true });
  let { context, page } = await openDashboard(env, first);
  await page.selectOption('#roster-dropdown', '8b');
  await until(() => text(page, '#picker-left'), (v) => v === '2 of 2 left');
  await pickOnce(page);
  await page.click('#symbol-choices >> text=Group talk');
  await allSaved(page);
  await context.close();

  ({ context, page } = await openDashboard(env, second));
  await page.selectOption('#roster-dropdown', '8b');
  assert.equal(await until(() => text(page, '#picker-left'), (v) => v === '2 of 2 left'), '2 of 2 left');
  assert.equal(await text(page, '#board-now'), '');
  await context.close();
});
