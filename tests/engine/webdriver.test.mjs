// The shell's web view driven through WebDriver: the start page from the
// local origin, its answers, sounds from the local origin, dialogs, full
// screen, and local storage across a restart.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

import { startSession } from '../support/webdriver.mjs';
import { freshHome, waitForWindows } from '../support/x11.mjs';

const pageDir = process.env.SLATEWISE_TEST_PAGE_DIR;

// One session serves the tests that only read; the restart test makes its own.
let shared;
let sharedHome;
before(async () => {
  sharedHome = freshHome();
  shared = await startSession({ env: sharedHome.env });
  await shared.waitFor('return document.readyState === "complete"');
});
after(async () => {
  await shared?.close().catch(() => {});
  sharedHome?.remove();
});

test('the window opens the bare local origin and gets the sign-in page', async () => {
  const s = shared;
  assert.equal(await s.url(), 'slatewise://localhost');
  assert.equal(await s.title(), 'Slatewise | Login');
  assert.equal(await s.execute('return document.contentType'), 'text/html');
  assert.equal(await s.execute('return window.isSecureContext'), true);
  assert.deepEqual(await s.execute('return [window.innerWidth, window.innerHeight]'), [800, 600]);
});

// Both sit at the same place: a click through the window system, as the GTK 4
// tests give, lands on the top one.
test("the driven window opens above the program's own window", async () => {
  const windows = await waitForWindows(shared.shellPid(), { count: 2 });
  assert.equal(windows[0], shared.window());
});

test('every file of the page folder is answered with its bytes, type and the origin header', async () => {
  const s = shared;
  const typeOf = { html: 'text/html', mp3: 'audio/mpeg' };
  const files = readdirSync(pageDir).filter((name) => statSync(join(pageDir, name)).isFile());
  assert.ok(files.includes('index.html'));
  for (const name of files) {
    const answer = await s.executeAsync(`const [path, done] = arguments;
      fetch(path).then(async (r) => done({ status: r.status, type: r.headers.get('content-type'),
        origin: r.headers.get('access-control-allow-origin'), policy: r.headers.get('content-security-policy'),
        length: (await r.arrayBuffer()).byteLength })).catch((e) => done(String(e)))`, `/${name}`);
    const expectedLength = name.endsWith('.html') ? answer.length : statSync(join(pageDir, name)).size;
    assert.deepEqual(answer, {
      status: 200, type: typeOf[name.split('.').pop()] ?? answer.type, origin: 'slatewise://localhost', policy: null,
      length: expectedLength,
    }, name);
  }
});

test('answers ignore ranges and fall back to the sign-in page', async () => {
  const s = shared;
  const sizes = Object.fromEntries(readdirSync(pageDir).map((n) => [n, statSync(join(pageDir, n)).size]));
  const cases = [
    { path: '/index.html', headers: { Range: 'bytes=0-9' }, status: 200, type: 'text/html', same: '/index.html' },
    { path: '/missing.css', headers: {}, status: 200, type: 'text/html', same: '/index.html' },
    { path: '/index.html?x=1#top', headers: {}, status: 200, type: 'text/html', same: '/index.html' },
    { path: '/Index.html', headers: {}, status: 200, type: 'text/html', same: '/index.html' },
  ];
  const mp3 = Object.keys(sizes).find((n) => n.endsWith('.mp3'));
  if (mp3) cases.push({ path: `/${mp3}`, headers: { Range: 'bytes=0-99' }, status: 200, type: 'audio/mpeg', length: sizes[mp3] });
  for (const c of cases) {
    const got = await s.executeAsync(`const [c, done] = arguments;
      const read = (path, headers) => fetch(path, { headers }).then(async (r) =>
        ({ status: r.status, type: r.headers.get('content-type'), body: new Uint8Array(await r.arrayBuffer()) }));
      Promise.all([read(c.path, c.headers), c.same ? read(c.same, {}) : null]).then(([a, b]) =>
        done({ status: a.status, type: a.type, length: a.body.length,
               same: b ? a.body.length === b.body.length && a.body.every((x, i) => x === b.body[i]) : null }))
        .catch((e) => done(String(e)))`, c);
    assert.equal(got.status, c.status, c.path);
    assert.equal(got.type, c.type, c.path);
    if (c.same) assert.equal(got.same, true, c.path);
    if (c.length) assert.equal(got.length, c.length, c.path);
  }
});

test('sounds on the local origin play, however the page gives the address', async () => {
  const s = shared;
  const mp3 = readdirSync(pageDir).find((n) => n.endsWith('.mp3'));
  assert.ok(mp3, 'the page folder holds a sound');
  const cases = [
    { how: 'property, relative', setup: `a = document.createElement('audio'); document.body.append(a); a.src = '${mp3}';` },
    { how: 'attribute, root-relative', setup: `a = document.createElement('audio'); document.body.append(a); a.setAttribute('src', '/${mp3}');` },
    { how: 'markup', setup: `const d = document.createElement('div'); d.innerHTML = '<audio src="${mp3}"></audio>'; document.body.append(d); a = d.firstChild;` },
    { how: 'source child', setup: `const d = document.createElement('div'); d.innerHTML = '<audio><source src="${mp3}" type="audio/mpeg"></audio>'; document.body.append(d); a = d.firstChild;` },
    { how: 'Audio(), absolute', setup: `a = new Audio('slatewise://localhost/${mp3}');` },
  ];
  for (const c of cases) {
    const result = await s.executeAsync(`const done = arguments[0]; let a;
      ${c.setup}
      const seen = [];
      a.addEventListener('playing', () => seen.push('playing'));
      a.addEventListener('error', () => seen.push('error ' + (a.error && a.error.code)));
      // Started from a timer, outside any gesture, like the second sound of the shush button.
      setTimeout(() => a.play().then(() => seen.push('resolved'), (e) => seen.push('rejected ' + e.name)), 50);
      const started = Date.now();
      (function poll() {
        if (a.currentTime > 0.2 || a.ended || seen.some((e) => e.startsWith('error') || e.startsWith('rejected')) || Date.now() - started > 8000)
          done({ seen, time: a.currentTime, ended: a.ended, src: a.src || (a.querySelector('source') || {}).src });
        else setTimeout(poll, 50);
      })();`);
    assert.ok(result.time > 0.2 || result.ended, `${c.how}: ${JSON.stringify(result)}`);
    assert.ok(result.seen.includes('playing') && result.seen.includes('resolved'), `${c.how}: ${JSON.stringify(result)}`);
    assert.equal(result.src, `slatewise://localhost/${mp3}`, c.how);
  }
});

test('media loads nothing before it is played, unless the page asks for preloading', async () => {
  const mp3 = readdirSync(pageDir).find((n) => n.endsWith('.mp3'));
  const states = await shared.executeAsync(`const done = arguments[0];
    const made = {
      property: (() => { const a = document.createElement('audio'); document.body.append(a); a.src = '${mp3}'; return a; })(),
      Audio: new Audio('${mp3}'),
      markup: (() => { const d = document.createElement('div'); d.innerHTML = '<audio src="${mp3}"></audio>'; document.body.append(d); return d.firstChild; })(),
      asked: (() => { const a = document.createElement('audio'); a.preload = 'auto'; document.body.append(a); a.src = '${mp3}'; return a; })(),
    };
    setTimeout(() => done(Object.fromEntries(Object.entries(made).map(([k, a]) => [k, { preload: a.preload, readyState: a.readyState }]))), 1500);`);
  for (const how of ['property', 'Audio', 'markup']) {
    assert.deepEqual(states[how], { preload: 'none', readyState: 0 }, `${how}: ${JSON.stringify(states)}`);
  }
  assert.equal(states.asked.preload, 'auto');
  assert.ok(states.asked.readyState >= 1, `an element asked to preload loads: ${JSON.stringify(states.asked)}`);
});

test('confirm() asks and answers true for OK and false for Cancel', async () => {
  const s = shared;
  for (const [answer, expected] of [['accept', true], ['dismiss', false]]) {
    await s.execute(`window.answer = undefined; setTimeout(() => { window.answer = confirm('Remove the roster?'); }, 0)`);
    const deadline = Date.now() + 5000;
    let text;
    while (!text) {
      text = await s.alertText().catch(() => null);
      if (!text && Date.now() > deadline) throw new Error('no dialog');
      if (!text) await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.equal(text, 'Remove the roster?');
    await (answer === 'accept' ? s.acceptAlert() : s.dismissAlert());
    assert.equal(await s.waitFor('return window.answer !== undefined && String(window.answer)'), String(expected));
  }
});

test('an element goes full screen on a click and comes back', async () => {
  const s = shared;
  await s.execute(`const card = document.createElement('div'); card.id = 'card'; card.textContent = 'card';
    const b = document.createElement('button'); b.id = 'go'; b.textContent = 'full screen';
    b.onclick = () => card.requestFullscreen().catch((e) => { window.fullscreenError = e.name; });
    document.body.append(card, b);`);
  await s.click(await s.find('#go'));
  assert.equal(await s.waitFor('return document.fullscreenElement && document.fullscreenElement.id'), 'card');
  await s.executeAsync('const done = arguments[0]; document.exitFullscreen().then(() => done(), () => done())');
  assert.equal(await s.waitFor('return document.fullscreenElement === null && "left"'), 'left');
});

// WebKitGTK 6.0 gives driven windows throw-away storage; window.test.mjs shows
// storage across restarts there (and here) without the driver.
test('local storage of the local origin survives a restart', {
  skip: process.env.SLATEWISE_TEST_PLATFORM === 'gtk4' && 'driven windows keep no storage on WebKitGTK 6.0',
}, async (t) => {
  const home = freshHome();
  t.after(home.remove);
  const value = `kept-${Date.now()}`;
  const first = await startSession({ env: home.env });
  try {
    await first.waitFor('return document.readyState === "complete"');
    await first.execute('localStorage.setItem("slatewise-test", arguments[0])', value);
  } finally {
    await first.close();
  }
  const second = await startSession({ env: home.env });
  try {
    await second.waitFor('return document.readyState === "complete"');
    assert.equal(await second.execute('return location.href'), 'slatewise://localhost');
    assert.equal(await second.execute('return localStorage.getItem("slatewise-test")'), value);
  } finally {
    await second.close();
  }
});

// Drawn on a canvas in the family the pages ask for: the full-screen sign must
// differ from a character no font has (the missing-glyph box), and each emoji
// must come out exactly as the colour emoji font draws it (DejaVu Sans would
// give several of them black outlines). The same drawn in plain sans-serif, which
// the shell's faces do not join, shows what the system's fonts alone give: the
// shell runs with fonts-without-symbola.conf, so there the sign is the box and
// some emoji are outlines, and only the shell's style sheet can make this pass.
// Buttons get the same check in the family they draw with (most of the symbols
// are on buttons, which do not take the page's family).
test('the pages\' symbols draw: the full-screen sign has a glyph and the emoji are in colour', async () => {
  const symbols = await shared.executeAsync(`const done = arguments[0];
    const pageFont = '32px -apple-system, sans-serif';
    const plainFont = '32px sans-serif';
    const emojiFont = '32px "Noto Color Emoji"';
    const button = document.body.appendChild(document.createElement('button'));
    const buttonFont = '32px ' + getComputedStyle(button).fontFamily;
    button.remove();
    const draw = (text, font) => {
      const canvas = document.createElement('canvas');
      canvas.width = canvas.height = 48;
      const g = canvas.getContext('2d');
      g.font = font;
      g.textBaseline = 'top';
      g.fillStyle = '#000';
      g.fillText(text, 4, 4);
      return g.getImageData(0, 0, 48, 48).data;
    };
    const inked = (d) => d.some((v, i) => i % 4 === 3 && v > 0);
    const same = (a, b) => a.every((v, i) => v === b[i]);
    const hasSign = (font) => {
      const sign = draw('⛶', font);
      return inked(sign) && !same(sign, draw('\\u{10FFFD}', font));
    };
    const inColour = (font) => Object.fromEntries(emoji.map((e) => {
      const reference = draw(e, emojiFont);
      return [e, inked(reference) && same(draw(e, font), reference)];
    }));
    const emoji = ['⏱️', '⚡', '😊', '😐', '😕', '🎒', '👥', '🏠', '🌓'];
    const text = '⛶' + emoji.join('');
    Promise.all([pageFont, buttonFont, plainFont, emojiFont].map((font) => document.fonts.load(font, text))).then(() => {
      done({ sign: hasSign(pageFont), emoji: inColour(pageFont),
             button: { sign: hasSign(buttonFont), emoji: inColour(buttonFont) },
             system: { sign: hasSign(plainFont), emoji: inColour(plainFont) } });
    }, (e) => done(String(e)));`);
  assert.equal(symbols.system?.sign, false,
    'a font of the system draws U+26F6, so the shell\'s own face for it goes unchecked: is Symbola hidden from the shell?');
  assert.ok(Object.values(symbols.system.emoji).includes(false),
    'the system\'s fonts alone draw every emoji in colour, so the shell\'s emoji faces go unchecked');
  const drawn = { sign: true, emoji: { '⏱️': true, '⚡': true, '😊': true, '😐': true, '😕': true, '🎒': true, '👥': true, '🏠': true, '🌓': true } };
  assert.deepEqual({ sign: symbols.sign, emoji: symbols.emoji }, drawn, 'in the pages\' family');
  assert.deepEqual(symbols.button, drawn, 'on buttons');
});
