// Media capture in the real shell: the microphone for the main frame of a
// local page only; video, audio with video, screen capture, other origins and
// sub-frames get the standard refusal at once. Test builds give WebKit's mock
// devices, so the machine needs no microphone.
//
// The program's own window runs the cases, through the page script test builds
// accept: in a window a WebDriver session drives, WebKit's automation session
// answers getUserMedia itself and the shell is never asked.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';

import { endsWithin, freshHome, startShell } from '../support/x11.mjs';

const shell = process.env.SLATEWISE_TEST_SHELL;

// A page elsewhere asks for the microphone itself; it tells whoever framed it,
// and keeps the outcome for the page script when it is the main frame.
const remotePage = `<!DOCTYPE html><title>Elsewhere</title><script>
  window.outcome = navigator.mediaDevices
    ? navigator.mediaDevices.getUserMedia({ audio: true }).then(
        (stream) => { stream.getTracks().forEach((t) => t.stop()); return 'granted'; }, (e) => e.name)
    : Promise.resolve('no mediaDevices');
  window.outcome.then((outcome) => parent.postMessage({ outcome }, '*'));
  // And again through a blank frame of its own, which has its origin.
  window.outcome.then(() => {
    const blank = document.createElement('iframe');
    document.documentElement.append(blank);
    return Promise.race([blank.contentWindow.navigator.mediaDevices.getUserMedia({ audio: true }).then(
      (stream) => { stream.getTracks().forEach((t) => t.stop()); return 'granted'; }, (e) => e.name),
      new Promise((resolve) => setTimeout(() => resolve('no answer'), 5000))]);
  }).catch((error) => String(error)).then((blankOutcome) => parent.postMessage({ blankOutcome }, '*'));
</script>`;

// Runs in the top frame of every page the window shows. On the local page it
// asks for each case, reports them and goes on to the page elsewhere, which
// reports its own outcome. A request left hanging shows as "no answer".
const pageScript = (reportBase, remote) => `(async () => {
  const report = (name, value) =>
    fetch('${reportBase}' + encodeURIComponent(JSON.stringify([name, value])), { mode: 'no-cors' });
  const settle = (promise) => Promise.race([promise,
    new Promise((resolve) => setTimeout(() => resolve('no answer'), 10000))]);
  const ask = (scope, constraints) => settle(scope.navigator.mediaDevices.getUserMedia(constraints).then(
    (stream) => { const kinds = stream.getTracks().map((t) => t.kind); stream.getTracks().forEach((t) => t.stop());
                  return 'granted ' + kinds.join(','); },
    (error) => error.name));
  if (location.origin !== 'slatewise://localhost') {
    report('elsewhere', await settle(window.outcome ?? Promise.resolve('page script missing')));
    return;
  }
  const frame = (src, allow) => new Promise((resolve) => {
    const element = document.createElement('iframe');
    if (allow) element.allow = 'microphone';
    element.onload = () => resolve(element.contentWindow);
    element.src = src;
    document.body.append(element);
  });
  // The frame's own outcome, then the one through its blank frame.
  const framedElsewhere = (allow) => settle(new Promise((resolve) => {
    const element = document.createElement('iframe');
    if (allow) element.allow = 'microphone';
    let outcome;
    addEventListener('message', (event) => {
      if (event.source !== element.contentWindow) return;
      if ('outcome' in event.data) outcome = event.data.outcome;
      else resolve(outcome + ' / ' + event.data.blankOutcome);
    });
    element.src = '${remote}';
    document.body.append(element);
  }));
  const cases = {};
  // Both first: after a refused camera WebKit refuses both by itself.
  cases.audioVideo = await ask(window, { audio: true, video: true });
  cases.video = await ask(window, { video: true });
  cases.audio = await ask(window, { audio: true });
  cases.localFrame = await ask(await frame('/index.html', false), { audio: true });
  cases.localFrameAllowed = await ask(await frame('/index.html', true), { audio: true });
  {
    const blank = document.createElement('iframe');
    blank.allow = 'microphone';
    document.body.append(blank);
    cases.blankFrame = await ask(blank.contentWindow, { audio: true });
  }
  cases.elsewhereFrame = await framedElsewhere(false);
  cases.elsewhereFrameAllowed = await framedElsewhere(true);
  // The main frame keeps its microphone after the refusals and beside its frames.
  cases.audioAgain = await ask(window, { audio: true });
  await report('local', cases);
  location.href = '${remote}';
})();`;

let outcomes;

before(async () => {
  const reports = [];
  const reportServer = createServer((request, response) => {
    response.end();
    reports.push(JSON.parse(decodeURIComponent(request.url.slice(1))));
  });
  const pageServer = createServer((request, response) => {
    response.writeHead(200, { 'Content-Type': 'text/html' });
    response.end(remotePage);
  });
  await new Promise((resolve) => reportServer.listen(0, '127.0.0.1', resolve));
  await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
  const remote = `http://127.0.0.1:${pageServer.address().port}/ask.html`;
  const home = freshHome();
  const child = startShell(shell, {
    ...home.env, SLATEWISE_TEST_PAGE_SCRIPT: pageScript(`http://127.0.0.1:${reportServer.address().port}/`, remote),
  });
  try {
    const end = Date.now() + 60000;
    while (reports.length < 2 && Date.now() < end && child.exitCode === null) await new Promise((r) => setTimeout(r, 100));
    outcomes = Object.fromEntries(reports);
  } finally {
    child.kill('SIGTERM');
    await endsWithin(child, 15000);
    reportServer.close();
    pageServer.close();
    home.remove();
  }
  assert.ok(outcomes.local && outcomes.elsewhere, `the pages reported ${JSON.stringify(outcomes)}: ${child.output.stderr}`);
});

test('a local page gets the microphone, and neither the camera nor both', () => {
  const { audio, video, audioVideo, audioAgain } = outcomes.local;
  assert.deepEqual({ audio, video, audioVideo, audioAgain },
    { audio: 'granted audio', video: 'NotAllowedError', audioVideo: 'NotAllowedError', audioAgain: 'granted audio' });
});

test('a page of another origin is refused the microphone', () => {
  assert.equal(outcomes.elsewhere, 'NotAllowedError');
});

// The frames sit in a local page. A frame from elsewhere also asks through a
// blank frame of its own, which WebKit gives the frame's origin.
test('a sub-frame is refused the microphone, local or not, with or without allow="microphone"', () => {
  const { localFrame, localFrameAllowed, blankFrame, elsewhereFrame, elsewhereFrameAllowed } = outcomes.local;
  assert.deepEqual({ localFrame, localFrameAllowed, blankFrame, elsewhereFrame, elsewhereFrameAllowed }, {
    localFrame: 'NotAllowedError', localFrameAllowed: 'NotAllowedError', blankFrame: 'NotAllowedError',
    elsewhereFrame: 'NotAllowedError / NotAllowedError', elsewhereFrameAllowed: 'NotAllowedError / NotAllowedError',
  });
});
