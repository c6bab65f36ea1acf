// The activity timer: a preset or five minutes counted down, then the overtime counted up.
import { createStopwatch, timerReading } from '../activity-clock.js';
import { on } from './card-events.js';

const RING_LENGTH = 565.4;
const PRESETS = [
  { minutes: 1, banner: '⚡ Brain Break', colour: '#ad5700', label: '⚡ Break' },
  { minutes: 5, banner: '🎒 Reading Task', colour: '#1f7a34', label: '🎒 Reading' },
  { minutes: 10, banner: '👥 Group Strategy', colour: '#0063cc', label: '👥 Groups' },
];

export const timerCard = {
  id: 'timer-card',
  title: 'General Timer',
  flag: 'can_see_timer',
  column: 'Timer Card',
  fullScreen: true,
  markup: `
    <div id="activity-banner">⏱️ General Timer</div>
    <div class="timer-wrapper">
      <svg class="timer-svg">
        <circle class="bg-circle" cx="100" cy="100" r="90"></circle>
        <circle id="progress-ring" class="progress-circle" cx="100" cy="100" r="90"></circle>
      </svg>
      <div id="display">05:00</div>
    </div>
    <div id="timer-status" class="sr-only" role="status"></div>
    <div class="preset-row">
      ${PRESETS.map((preset, i) => `<button class="preset-btn" data-preset="${i}">${preset.label}</button>`).join('')}
    </div>
    <div class="controls">
      <button id="timer-run" class="btn btn-blue">Start / Stop</button>
      <button id="timer-reset" class="btn btn-grey">Reset</button>
    </div>`,
  keys: {},
  start: initTimer,
};

function initTimer() {
  const el = (id) => document.getElementById(id);
  let timeLeft = 300;
  let totalDuration = 300;
  let interval = null;
  let overtime = false;
  const stopwatch = createStopwatch();

  // What a screen reader hears of the timer: its state changes and its end, never the running clock.
  const announce = (text) => { el('timer-status').textContent = text; };

  function updateDisplay() {
    const minutes = Math.floor(timeLeft / 60);
    const seconds = timeLeft % 60;
    el('display').textContent = `${overtime ? '+' : ''}${String(minutes).padStart(2, '0')}:${String(seconds).padStart(2, '0')}`;
    const ring = el('progress-ring');
    ring.style.stroke = overtime ? 'var(--danger)' : 'var(--accent)';
    ring.style.strokeDashoffset = overtime ? 0 : RING_LENGTH * (1 - timeLeft / totalDuration);
  }

  function setOvertime(on) {
    overtime = on;
    el('timer-card').classList.toggle('overtime-active', on);
  }

  function choose({ minutes, seconds = minutes * 60, banner, colour }) {
    el('activity-banner').textContent = banner;
    el('activity-banner').style.background = colour;
    el('activity-banner').style.color = '#fff';
    timeLeft = totalDuration = seconds;
    setOvertime(false);
    stopwatch.restart();
    if (stopwatch.running) scheduleTick();
    updateDisplay();
    announce(`${banner}: ${el('display').textContent}`);
  }

  // The display follows the clock; a tick only says when to look at it again.
  function showTime() {
    const wasOvertime = overtime;
    const reading = timerReading(totalDuration, stopwatch.elapsed());
    timeLeft = reading.seconds;
    if (reading.overtime && !wasOvertime) {
      setOvertime(true);
      el('activity-banner').textContent = '⚠️ Class Overtime';
      el('activity-banner').style.background = '#d70015';
      announce('Time is up. ⚠️ Class Overtime');
    }
    updateDisplay();
  }

  function scheduleTick() {
    clearTimeout(interval);
    interval = setTimeout(() => {
      showTime();
      scheduleTick();
    }, stopwatch.untilNextSecond());
  }

  function toggleRun() {
    if (stopwatch.running) {
      stopwatch.stop();
      clearTimeout(interval);
      interval = null;
      showTime();
      announce(`Timer stopped at ${el('display').textContent}`);
      return;
    }
    announce(`Timer started at ${el('display').textContent}`);
    stopwatch.start();
    scheduleTick();
  }

  function reset() {
    clearTimeout(interval);
    interval = null;
    stopwatch.stop();
    stopwatch.restart();
    setOvertime(false);
    timeLeft = totalDuration;
    updateDisplay();
    announce(`Timer reset to ${el('display').textContent}`);
  }

  // Shown again after the engine held the page's timers back: the right time at once.
  document.addEventListener('visibilitychange', () => {
    if (stopwatch.running && !document.hidden) showTime();
  });

  for (const button of el('timer-card').querySelectorAll('[data-preset]')) {
    button.addEventListener('click', () => choose(PRESETS[Number(button.dataset.preset)]));
  }
  el('timer-run').addEventListener('click', toggleRun);
  // Another card's "Time left": the timer counts down those seconds, running.
  on('timer-run-to', ({ seconds, label }) => {
    choose({ seconds, banner: label, colour: '#0063cc' });
    if (!stopwatch.running) toggleRun();
  });
  el('timer-reset').addEventListener('click', reset);
}
