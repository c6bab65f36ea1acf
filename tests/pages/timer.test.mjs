// The activity timer under a controlled clock: each scenario is a list of actions, each
// followed by what the card must show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { usePages, teacher, openDashboard, pauseClock } from './harness.mjs';

const env = usePages();
const RING = 565.4;

const ORANGE = 'rgb(173, 87, 0)';
const RED = 'rgb(215, 0, 21)';
const GREY = 'rgb(229, 229, 234)';
const WHITE = 'rgb(255, 255, 255)';
const INK = 'rgb(29, 29, 31)';
const TINT = 'rgba(255, 59, 48, 0.15)';

async function act(page, action) {
  const [verb, arg] = action.split(':');
  if (verb === 'run') return page.clock.runFor(Number(arg));
  // The page held back, as an engine holds a hidden page's timers: the clock moves on and each
  // due timer fires once at most.
  if (verb === 'held') return page.clock.fastForward(Number(arg));
  if (verb === 'start' || verb === 'stop') return page.click('text=Start / Stop');
  if (verb === 'reset') return page.click('#timer-card >> text=Reset');
  if (verb === 'preset') return page.click(`#timer-card .preset-btn:has-text("${arg}")`);
  if (verb === 'dark') return page.click('text=🌓 Projector Mode');
  throw new Error(`unknown action ${action}`);
}

function readTimer(page) {
  return page.evaluate(() => {
    const banner = document.getElementById('activity-banner');
    const card = document.getElementById('timer-card');
    const ring = document.getElementById('progress-ring');
    return {
      display: document.getElementById('display').textContent,
      banner: banner.textContent,
      bannerBg: getComputedStyle(banner).backgroundColor,
      bannerInk: getComputedStyle(banner).color,
      overtime: card.classList.contains('overtime-active'),
      cardBg: getComputedStyle(card).backgroundColor,
      offset: ring.style.strokeDashoffset === '' ? 0 : parseFloat(ring.style.strokeDashoffset),
      stroke: ring.style.stroke || 'var(--accent)',
    };
  });
}

function check(actual, expected, where) {
  for (const [key, value] of Object.entries(expected)) {
    if (key === 'offset') {
      assert.ok(Math.abs(actual.offset - value) < 1e-3, `${where}: ring offset ${actual.offset}, expected ${value}`);
    } else {
      assert.deepEqual(actual[key], value, `${where}: ${key}`);
    }
  }
}

const scenarios = [
  {
    name: 'counts down from five minutes and the ring empties with the time',
    steps: [
      ['run:0', { display: '05:00', banner: '⏱️ General Timer', bannerBg: GREY, bannerInk: INK, offset: 0, cardBg: WHITE }],
      ['start', { display: '05:00' }],
      ['run:999', { display: '05:00' }],
      ['run:1', { display: '04:59', offset: RING / 300, stroke: 'var(--accent)' }],
      ['run:59000', { display: '04:00', offset: RING * (60 / 300) }],
      ['stop', { display: '04:00' }],
      ['run:5000', { display: '04:00' }],
      ['start', { display: '04:00' }],
      ['run:1000', { display: '03:59' }],
    ],
  },
  {
    name: 'rests one tick at 00:00, then runs on in overtime',
    steps: [
      ['preset:⚡ Break', { display: '01:00', banner: '⚡ Brain Break', bannerBg: ORANGE, bannerInk: WHITE, offset: 0 }],
      ['start', {}],
      ['run:59000', { display: '00:01' }],
      ['run:1000', { display: '00:00', overtime: false, offset: RING }],
      ['run:1000', { display: '+00:00', overtime: true, offset: 0, stroke: 'var(--danger)', cardBg: TINT,
        banner: '⚠️ Class Overtime', bannerBg: RED, bannerInk: WHITE }],
      ['run:1000', { display: '+00:01' }],
      ['run:59000', { display: '+01:00' }],
      ['stop', {}],
      ['run:3000', { display: '+01:00' }],
      ['start', {}],
      ['run:1000', { display: '+01:01' }],
      ['run:5938000', { display: '+99:59' }],
      ['run:1000', { display: '+100:00' }],
    ],
  },
  {
    name: 'keeps time from the clock while the page is held back, into overtime and while stopped',
    steps: [
      ['start', {}],
      ['held:60000', { display: '04:00', offset: RING * (60 / 300) }],
      ['run:1000', { display: '03:59' }],
      ['held:240500', { display: '+00:00', overtime: true, banner: '⚠️ Class Overtime' }],
      ['held:600000', { display: '+10:00' }],
      ['stop', { display: '+10:00' }],
      ['held:60000', { display: '+10:00' }],
      ['start', {}],
      ['run:500', { display: '+10:01' }],
    ],
  },
  {
    name: 'a preset while running keeps running, and leaves overtime at once',
    steps: [
      ['start', {}],
      ['run:2000', { display: '04:58' }],
      ['preset:👥 Groups', { display: '10:00', banner: '👥 Group Strategy', bannerBg: 'rgb(0, 99, 204)', offset: 0 }],
      ['run:1000', { display: '09:59', offset: RING / 600 }],
      ['preset:⚡ Break', { display: '01:00' }],
      ['run:62000', { display: '+00:01', overtime: true }],
      ['preset:🎒 Reading', { display: '05:00', overtime: false, cardBg: WHITE, offset: 0, stroke: 'var(--accent)',
        banner: '🎒 Reading Task', bannerBg: 'rgb(31, 122, 52)', bannerInk: WHITE }],
      ['run:1000', { display: '04:59' }],
    ],
  },
  {
    name: 'reset returns to the activity length, stops, and keeps the banner',
    steps: [
      ['preset:⚡ Break', {}],
      ['start', {}],
      ['run:63000', { display: '+00:02', overtime: true }],
      ['reset', { display: '01:00', overtime: false, cardBg: WHITE, offset: 0, stroke: 'var(--accent)',
        banner: '⚠️ Class Overtime', bannerBg: RED }],
      ['run:3000', { display: '01:00' }],
      ['start', {}],
      ['run:1000', { display: '00:59' }],
      ['reset', { display: '01:00' }],
    ],
  },
  {
    name: 'the overtime tint is the same in the dark theme',
    steps: [
      ['dark', { cardBg: 'rgb(28, 28, 30)' }],
      ['preset:⚡ Break', {}],
      ['start', {}],
      ['run:61000', { display: '+00:00', cardBg: TINT }],
    ],
  },
];

for (const scenario of scenarios) {
  test(scenario.name, async () => {
    const account = await teacher({ timer: true });
    const { context, page } = await openDashboard(env, account, { clock: true });
    // From here on, time moves only when a step runs it.
    await pauseClock(page);
    for (const [index, [action, expected]] of scenario.steps.entries()) {
      await act(page, action);
      check(await readTimer(page), expected, `step ${index + 1} (${action})`);
    }
    await context.close();
  });
}
