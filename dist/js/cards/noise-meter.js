// The noise meter card. It listens only after Start, only on this computer: the microphone feeds
// an analyser whose latest buffer gives one number; no recorder, no copy of the audio, nothing
// sent or stored but the teacher's settings.
import {
  LINE, TEACHER_TALKING_MS, alertStep, applySettingsOp, asSettings, bandOf, levelOf, rms, smooth,
} from '../noise-level.js';
import { on, saveStatusText } from './card-events.js';
import { playShush } from './shush.js';

const KEY = 'noise_meter';
// Ten readings a second: as often as the bar can show a change a class would notice.
const READ_EVERY_MS = 100;
const FIRST_FLOOR_MS = 1000;
const LISTEN_RATE = 8000;

const MESSAGES = {
  NotAllowedError: 'Slatewise may not use the microphone. Check the computer\'s privacy settings for the microphone.',
  SecurityError: 'Slatewise may not use the microphone. Check the computer\'s privacy settings for the microphone.',
  NotFoundError: 'No microphone found on this computer. Connect one and press Start again.',
  OverconstrainedError: 'No microphone found on this computer. Connect one and press Start again.',
  NotReadableError: 'The microphone is in use by another program or could not be opened.',
};
const UNAVAILABLE = 'This computer cannot give Slatewise a microphone.';

export const noiseMeterCard = {
  id: 'noise-card',
  title: 'Noise Meter',
  flag: 'can_use_noise_meter',
  column: 'Noise Meter Card',
  fullScreen: true,
  markup: `
    <h3 class="card-title">Noise Meter</h3>
    <p class="card-note">Listening on this computer only: nothing is recorded or sent.</p>
    <div id="noise-bar" class="noise-bar" role="meter" aria-label="Noise level" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0">
      <div class="noise-bands" aria-hidden="true">
        <span class="band-calm">Calm</span><span class="band-rising">Getting loud</span><span class="band-loud">Loud</span>
      </div>
      <div id="noise-fill" class="noise-fill"></div>
      <div id="noise-line" class="noise-line" aria-hidden="true"></div>
    </div>
    <div id="noise-reading" class="noise-reading" aria-live="off">Not listening</div>
    <div id="noise-alert" class="noise-alert" role="alert" hidden>⚠️ Too loud</div>
    <div class="noise-controls">
      <button id="noise-start" class="btn btn-blue">Start</button>
      <button id="noise-calibrate" class="preset-btn" disabled>Set quiet level</button>
      <button id="noise-teacher" class="preset-btn" aria-pressed="false" disabled>Teacher talking</button>
    </div>
    <div class="noise-settings">
      <label>Sensitivity <input id="noise-sensitivity" type="range" min="1" max="10" step="1" value="5"></label>
      <label>Alert after <input id="noise-hold" type="number" min="1" max="10" value="3"> s</label>
      <label><input id="noise-shush" type="checkbox"> Play the shush sound</label>
    </div>
    <div id="noise-message" class="card-message" role="status"></div>
    <div id="noise-save-status" class="card-status" aria-live="polite"></div>`,
  keys: { [KEY]: applySettingsOp },
  start: initNoiseMeter,
};

function initNoiseMeter({ store }) {
  const el = (id) => document.getElementById(id);
  const settings = () => asSettings(store.value(KEY));
  let running = null;
  let opening = false;  // the microphone is asked for: more presses start nothing more
  let attempt = 0;      // stop() meanwhile (sign-out, leaving the page) cancels that start
  let pausedUntil = 0;

  // The bar, its value and its words change only when the whole number shown does: nothing is
  // drawn again while the room stays as it was.
  let shownKey = '';
  function showLevel(level, alerting) {
    const key = `${Math.round(level)}:${alerting}:${running !== null}`;
    if (key === shownKey) return;
    shownKey = key;
    const band = bandOf(level);
    el('noise-fill').style.width = `${Math.round(level)}%`;
    el('noise-bar').setAttribute('aria-valuenow', String(Math.round(level)));
    el('noise-bar').setAttribute('aria-valuetext', `${Math.round(level)}, ${band.word}`);
    el('noise-reading').textContent = running ? `Level ${Math.round(level)}: ${band.word}` : 'Not listening';
    el('noise-alert').hidden = !alerting;
    el('noise-card').classList.toggle('noise-too-loud', alerting);
  }

  function renderControls() {
    const now = performance.now();
    el('noise-start').textContent = running ? 'Stop' : 'Start';
    el('noise-calibrate').disabled = !running;
    el('noise-teacher').disabled = !running;
    const talking = pausedUntil > now
      ? `Teacher talking: alerts paused (${Math.ceil((pausedUntil - now) / 1000)} s)` : 'Teacher talking';
    if (el('noise-teacher').textContent !== talking) el('noise-teacher').textContent = talking;
    el('noise-teacher').setAttribute('aria-pressed', String(pausedUntil > now));
    const { sensitivity, holdSeconds, shush } = settings();
    if (document.activeElement !== el('noise-sensitivity')) el('noise-sensitivity').value = String(sensitivity);
    if (document.activeElement !== el('noise-hold')) el('noise-hold').value = String(holdSeconds);
    el('noise-shush').checked = shush;
    el('noise-save-status').textContent = saveStatusText(store, [KEY]);
  }

  // A level needs no more than a low rate and large buffers, and each costs fewer wake-ups. An
  // engine that takes a microphone only at its own rate gets a context at that rate.
  function listenTo(stream) {
    for (const options of [{ latencyHint: 'playback', sampleRate: LISTEN_RATE }, { latencyHint: 'playback' }]) {
      const context = new AudioContext(options);
      try {
        return { context, source: context.createMediaStreamSource(stream) };
      } catch {
        context.close();
      }
    }
    throw new Error('no audio context takes the microphone');
  }

  async function start() {
    if (running || opening) return;
    el('noise-message').textContent = '';
    if (!navigator.mediaDevices?.getUserMedia) {
      el('noise-message').textContent = UNAVAILABLE;
      return;
    }
    const mine = ++attempt;
    let stream;
    opening = true;
    try {
      stream = await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
        video: false,
      });
    } catch (error) {
      if (mine === attempt) {
        opening = false;
        el('noise-message').textContent = MESSAGES[error.name] ?? `The microphone could not be started (${error.name}).`;
      }
      return;
    }
    if (mine !== attempt) {
      for (const track of stream.getTracks()) track.stop();
      return;
    }
    opening = false;
    let context, source;
    try {
      ({ context, source } = listenTo(stream));
    } catch {
      for (const track of stream.getTracks()) track.stop();
      el('noise-message').textContent = MESSAGES.NotReadableError;
      return;
    }
    const analyser = context.createAnalyser();
    // One read's window covers the span since the last read, and no more.
    analyser.fftSize = Math.min(2048, 2 ** Math.ceil(Math.log2(context.sampleRate * READ_EVERY_MS / 1000)));
    // To the analyser only: nothing is played back, recorded or kept.
    source.connect(analyser);
    const samples = new Float32Array(analyser.fftSize);
    const started = performance.now();
    const state = { floor: null, firstReadings: [], shown: 0, last: started, alert: { overSince: null, alerting: false } };

    const read = () => {
      const now = performance.now();
      analyser.getFloatTimeDomainData(samples);
      const current = rms(samples);
      // Until the teacher sets it, the quiet level is the room's first second.
      if (state.floor === null) {
        state.firstReadings.push(current);
        if (now - started < FIRST_FLOOR_MS) return;
        state.floor = Math.min(...state.firstReadings);
      }
      state.latest = current;
      const { sensitivity, holdSeconds, shush } = settings();
      state.shown = smooth(state.shown, levelOf(current, state.floor, sensitivity), now - state.last);
      state.last = now;
      const wasAlerting = state.alert.alerting;
      state.alert = alertStep(state.alert, state.shown, now, { holdMs: holdSeconds * 1000, pausedUntil });
      // An exam under way holds the alerts back; the level still shows.
      const alerting = state.alert.alerting && document.body.dataset.examMode !== 'on';
      if (alerting && !wasAlerting && shush) playShush();
      showLevel(state.shown, alerting);
      if (pausedUntil > 0) {
        if (now >= pausedUntil) pausedUntil = 0;
        renderControls();
      }
    };
    running = { stream, context, state, timer: setInterval(read, READ_EVERY_MS) };
    renderControls();
    showLevel(0, false);
  }

  function stop() {
    attempt++;
    opening = false;
    if (!running) return;
    clearInterval(running.timer);
    for (const track of running.stream.getTracks()) track.stop();
    running.context.close();
    running = null;
    pausedUntil = 0;
    showLevel(0, false);
    renderControls();
  }

  function setQuietLevel() {
    if (!running || running.state.latest === undefined) return;
    running.state.floor = running.state.latest;
    running.state.shown = 0;
    el('noise-message').textContent = 'Quiet level set.';
  }

  function teacherTalking() {
    const now = performance.now();
    pausedUntil = pausedUntil > now ? 0 : now + TEACHER_TALKING_MS;
    renderControls();
  }

  const change = (field, value) => store.change(KEY, { type: 'set', field, value });
  el('noise-start').addEventListener('click', () => (running ? stop() : start()));
  el('noise-calibrate').addEventListener('click', setQuietLevel);
  el('noise-teacher').addEventListener('click', teacherTalking);
  el('noise-sensitivity').addEventListener('change', () => change('sensitivity', Number(el('noise-sensitivity').value)));
  el('noise-hold').addEventListener('change', () => {
    const seconds = Math.round(Number(el('noise-hold').value));
    if (Number.isInteger(seconds) && seconds >= 1 && seconds <= 10) change('holdSeconds', seconds);
    else renderControls();
  });
  el('noise-shush').addEventListener('change', () => change('shush', el('noise-shush').checked));
  // Leaving the page ends listening at once.
  window.addEventListener('pagehide', stop);
  on('card-state', (key) => { if (key === null || key === KEY) renderControls(); });
  el('noise-line').style.left = `${LINE}%`;
  renderControls();
  showLevel(0, false);
  return { stop, isListening: () => running !== null };
}
