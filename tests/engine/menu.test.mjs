// The standard menu in the real shell: its shortcuts and items end the
// application with status 0, About opens its panel, and the Edit shortcuts
// reach the text fields of the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';

import { startSession } from '../support/webdriver.mjs';
import { endsWithin, freshHome, press, sessionWindow, startShell, waitForWindows } from '../support/x11.mjs';

const shell = process.env.SLATEWISE_TEST_SHELL;

async function startedShell(t) {
  const home = freshHome();
  t.after(home.remove);
  const child = startShell(shell, home.env);
  t.after(() => child.exitCode === null && child.kill('SIGKILL'));
  const [window] = await waitForWindows(child.pid);
  // Let the first page load, so the keys reach a running page.
  await sleep(1500);
  return { child, window };
}

// A driven shell on the sign-in page, with its fields in place.
async function drivenSignIn(t) {
  const home = freshHome();
  t.after(home.remove);
  const s = await startSession({ env: home.env });
  t.after(() => s.close().catch(() => {}));
  await s.waitFor('return document.readyState === "complete" && !!document.getElementById("email")');
  return { s, window: sessionWindow(s) };
}

// F10 opens the menu bar on its first menu; the arrows walk to the item.
const endings = [
  { name: 'Ctrl+W (Close Window)', keys: ['ctrl+w'] },
  { name: 'Ctrl+Q (Quit Slatewise)', keys: ['ctrl+q'] },
  { name: 'File > Close Window', keys: ['F10', 'Right', 'Down', 'Return'] },
  { name: 'Window > Close Window', keys: ['F10', 'Right', 'Right', 'Right', 'Right', 'Down', 'Down', 'Down', 'Return'] },
  { name: 'Slatewise > Quit Slatewise', keys: ['F10', 'Down', 'Down', 'Return'] },
];

for (const { name, keys } of endings) {
  test(`${name} ends the application with status 0`, async (t) => {
    const { child, window } = await startedShell(t);
    await press(window, ...keys);
    const end = await endsWithin(child, 15000);
    assert.deepEqual(end, { code: 0, signal: null }, child.output.stderr);
  });
}

test('Slatewise > About Slatewise opens the About panel and nothing ends', async (t) => {
  const { child, window } = await startedShell(t);
  await press(window, 'F10', 'Down', 'Return');
  const windows = await waitForWindows(child.pid, { count: 2 });
  const titles = windows.map((id) => execFileSync('xdotool', ['getwindowname', id], { encoding: 'utf8' }).trim());
  assert.deepEqual(titles.sort(), ['About Slatewise', 'Slatewise']);
  assert.equal(child.exitCode, null);
});

// The field values as the page sees them must come to `expected`: a paste
// reads the clipboard and lands a moment after the key press.
async function expectFields(s, expected) {
  const read = () => s.execute(`return ['email', 'password'].map((id) => document.getElementById(id).value)`);
  const end = Date.now() + 5000;
  let seen = await read();
  while (JSON.stringify(seen) !== JSON.stringify(expected) && Date.now() < end) {
    await sleep(100);
    seen = await read();
  }
  assert.deepEqual(seen, expected);
}

// A click given through the X server (GTK 4) moves the focus a moment later: keys wait for it.
async function focus(s, element, id) {
  await s.click(element);
  await s.waitFor(`return document.activeElement === document.getElementById("${id}")`);
}

// GTK 4 takes the clipboard asynchronously after a copy or cut; a paste straight after can find it empty.
const clipboardSettles = () => sleep(300);

test('cut, copy, paste, select all, undo and redo reach the sign-in fields', async (t) => {
  const { s, window } = await drivenSignIn(t);

  const email = await s.find('#email');
  const password = await s.find('#password');
  await s.sendKeys(email, 'teacher@school.test');
  await focus(s, email, 'email');
  await press(window, 'ctrl+a', 'ctrl+c');
  await clipboardSettles();
  await focus(s, password, 'password');
  await press(window, 'ctrl+v');
  // Select All took the field's text only, not the page around it.
  await expectFields(s, ['teacher@school.test', 'teacher@school.test']);

  await press(window, 'ctrl+z');
  await expectFields(s, ['teacher@school.test', '']);
  await press(window, 'ctrl+shift+z');
  await expectFields(s, ['teacher@school.test', 'teacher@school.test']);

  await s.clear(password);
  await focus(s, email, 'email');
  await press(window, 'ctrl+a', 'ctrl+x');
  await expectFields(s, ['', '']);
  await clipboardSettles();
  await focus(s, password, 'password');
  await press(window, 'ctrl+v');
  await expectFields(s, ['', 'teacher@school.test']);
});

// A menu closed by Escape or by a chosen item hands the keyboard back to the page.
test('after a menu closes, the keys reach the page again', async (t) => {
  const { s, window } = await drivenSignIn(t);

  await focus(s, await s.find('#email'), 'email');
  await press(window, 'F10', 'Escape', 'a');
  await expectFields(s, ['a', '']);
  // Edit > Select All (the sixth item), then a key that takes the place of the selected text.
  await press(window, 'F10', 'Right', 'Right', 'Down', 'Down', 'Down', 'Down', 'Down', 'Down', 'Return', 'b');
  await expectFields(s, ['b', '']);
});
