// The sound addresses and the notice: loaded into the inputs, stored exactly as typed, and
// taken up by the dashboards.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sql } from '../support/backend.mjs';
import { PAGE_ORIGIN } from '../support/browser.mjs';
import { usePages, teacher, openDashboard, until } from './harness.mjs';
import { openDeck, countCompletions, completions, refuse, isTableRequest } from './admin_harness.mjs';

const env = usePages();

const INPUTS = ['buzzer-url-input', 'message-url-input', 'announcement-input'];
const inputValues = (page) => Promise.all(INPUTS.map((id) => page.inputValue(`#${id}`)));
const storedAudio = async () => (await sql('select id, buzzer_url, message_url from public.custom_audio'));
const storedNotice = async () => (await sql('select id, message from public.announcements'));

async function clearSettings() {
  await sql('truncate public.custom_audio, public.announcements');
}

test('the inputs show the stored values, or stay empty with their placeholders', async (t) => {
  const cases = [
    { name: 'no rows yet', audio: null, notice: null, expect: ['', '', ''] },
    { name: 'stored values', audio: ['https://sounds.example.org/bell.mp3', 'shush.mp3'], notice: 'Fire drill at 10:00', expect: ['https://sounds.example.org/bell.mp3', 'shush.mp3', 'Fire drill at 10:00'] },
    { name: 'empty and padded values', audio: ['', '  padded.mp3 '], notice: '', expect: ['', '  padded.mp3 ', ''] },
    { name: 'null columns', audio: [null, null], notice: null, noticeRow: true, expect: ['', '', ''] },
    { name: 'markup', audio: ['<b>x</b>.mp3', '"q".mp3'], notice: '<img src=x onerror="window.injected=1">', expect: ['<b>x</b>.mp3', '"q".mp3', '<img src=x onerror="window.injected=1">'] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await clearSettings();
      if (c.audio) await sql('insert into public.custom_audio (id, buzzer_url, message_url) values (1, $1, $2)', c.audio);
      if (c.notice !== null || c.noticeRow) await sql('insert into public.announcements (id, message) values (1, $1)', [c.notice]);
      const { context, page } = await openDeck(env);
      assert.deepEqual(await inputValues(page), c.expect);
      assert.deepEqual(await Promise.all(INPUTS.map((id) => page.getAttribute(`#${id}`, 'placeholder'))), [
        'e.g., https://sounds.example.org/bell.mp3', 'e.g., https://sounds.example.org/shush.mp3', 'Type notice text here...',
      ]);
      assert.equal(await page.evaluate(() => window.injected), undefined);
      await context.close();
    });
  }
});

test('deploy and broadcast store exactly what was typed', async (t) => {
  const cases = [
    { name: 'empty values', buzzer: '', voice: '', notice: '' },
    { name: 'space-padded values', buzzer: '  https://sounds.example.org/bell.mp3 ', voice: '\tshush.mp3  ', notice: '  Assembly at noon  ' },
    { name: 'relative names of the built-in sounds', buzzer: 'buzzer_hit.mp3', voice: 'message.mp3', notice: 'Welcome back' },
    { name: 'markup and quotes', buzzer: '<b>.mp3', voice: '"x".mp3', notice: `<i>Hi</i> & 'bye' "now"` },
  ];
  await clearSettings();
  const { context, page } = await openDeck(env);
  await countCompletions(page, 'saveCustomAudio');
  await countCompletions(page, 'pushGlobalAnnouncement');
  let saves = 0;
  for (const c of cases) {
    await t.test(c.name, async () => {
      // fill() types into the inputs as a user would, tabs and blanks included.
      await page.fill('#buzzer-url-input', c.buzzer);
      await page.fill('#message-url-input', c.voice);
      await page.fill('#announcement-input', c.notice);
      await page.click('#audio-save-btn');
      await page.click('#broadcast-save-btn');
      saves++;
      // Each confirmation is read as soon as its own save ends: it shows for 2500 ms only, and under
      // load the other save can end later than that.
      await completions(page, 'saveCustomAudio', saves);
      assert.equal(await page.textContent('#audio-status'), '✓ Sound Updated!');
      await completions(page, 'pushGlobalAnnouncement', saves);
      assert.equal(await page.textContent('#announcement-status'), '✓ Broadcasted!');
      assert.deepEqual(await storedAudio(), [{ id: 1, buzzer_url: c.buzzer, message_url: c.voice }]);
      assert.deepEqual(await storedNotice(), [{ id: 1, message: c.notice }]);
      assert.equal(await page.isEnabled('#audio-save-btn'), true);
      assert.equal(await page.isEnabled('#broadcast-save-btn'), true);
    });
  }
  await context.close();
});

test('a refused write shows no confirmation and keeps the inputs', async (t) => {
  const cases = [
    { name: 'sounds', table: 'custom_audio', button: '#audio-save-btn', status: '#audio-status', fn: 'saveCustomAudio', input: '#buzzer-url-input' },
    { name: 'notice', table: 'announcements', button: '#broadcast-save-btn', status: '#announcement-status', fn: 'pushGlobalAnnouncement', input: '#announcement-input' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await clearSettings();
      const { context, page } = await openDeck(env, undefined, {
        route: (p) => refuse(p, (r) => isTableRequest(r, c.table, 'POST')),
      });
      await countCompletions(page, c.fn);
      await page.fill(c.input, 'typed but refused');
      await page.click(c.button);
      await completions(page, c.fn, 1);
      assert.equal(await page.textContent(c.status), '');
      assert.equal(await page.isEnabled(c.button), true);
      assert.equal(await page.inputValue(c.input), 'typed but refused');
      assert.deepEqual([...await storedAudio(), ...await storedNotice()], []);
      await context.close();
    });
  }
});

test('each confirmation shows for 2500 ms', async (t) => {
  const cases = [
    { button: '#audio-save-btn', status: '#audio-status', fn: 'saveCustomAudio', text: '✓ Sound Updated!' },
    { button: '#broadcast-save-btn', status: '#announcement-status', fn: 'pushGlobalAnnouncement', text: '✓ Broadcasted!' },
  ];
  for (const c of cases) {
    await t.test(c.fn, async () => {
      const { context, page } = await openDeck(env, undefined, { clock: true });
      await countCompletions(page, c.fn);
      await page.clock.pauseAt(await page.evaluate(() => Date.now()) + 1000);
      await page.click(c.button);
      await completions(page, c.fn, 1);
      assert.equal(await page.textContent(c.status), c.text);
      await page.clock.runFor(2400);
      assert.equal(await page.textContent(c.status), c.text);
      await page.clock.runFor(200);
      assert.equal(await page.textContent(c.status), '');
      await context.close();
    });
  }
});

test('the names of the built-in sounds make a dashboard play them', async () => {
  await clearSettings();
  const deck = await openDeck(env);
  await countCompletions(deck.page, 'saveCustomAudio');
  await deck.page.fill('#buzzer-url-input', 'buzzer_hit.mp3');
  await deck.page.fill('#message-url-input', 'message.mp3');
  await deck.page.click('#audio-save-btn');
  await completions(deck.page, 'saveCustomAudio', 1);
  await deck.context.close();

  const { context, page } = await openDashboard(env, await teacher({ buzzer: true, prefix: 'listener' }));
  const sources = await page.evaluate(() => ['buzzer-sound', 'message-sound'].map((id) => document.getElementById(id).src));
  assert.deepEqual(sources, [`${PAGE_ORIGIN}/buzzer_hit.mp3`, `${PAGE_ORIGIN}/message.mp3`]);

  await page.evaluate(() => {
    window.playing = [];
    for (const id of ['buzzer-sound', 'message-sound']) {
      document.getElementById(id).addEventListener('playing', () => window.playing.push(id));
    }
  });
  await page.click('#shush-card .buzzer');
  const playing = await until(() => page.evaluate(() => window.playing), (ids) => ids.length === 2, { timeout: 15000 });
  assert.deepEqual(playing, ['buzzer-sound', 'message-sound']);
  // The files played are the built-in ones: 1.776 s of buzzer, about 1.332 s of voice.
  const durations = await page.evaluate(() => ['buzzer-sound', 'message-sound'].map((id) => document.getElementById(id).duration));
  assert.ok(Math.abs(durations[0] - 1.776) < 0.03, `buzzer lasts ${durations[0]} s`);
  assert.ok(Math.abs(durations[1] - 1.332) < 0.03, `voice lasts ${durations[1]} s`);
  await context.close();
});
