// axe-core on every page state in Chromium at 800x600: no WCAG 2.2 A/AA violation and no serious
// or critical best-practice one. The same table runs in the shell's WebKit (webkit_a11y.test.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, sessionFor, storeSession } from '../support/browser.mjs';
import {
  AXE_PATH, AXE_RUN, LAYOUT_CHECK, MUST_SHOW, PAGE_STATES, TEXT_ZOOM, blocking, describe, schoolStandIn, seedPageStates,
} from '../support/a11y.mjs';
import { ADMIN } from './admin_harness.mjs';
import { usePages } from './harness.mjs';

const env = usePages();

for (const state of PAGE_STATES) {
  test(`axe: ${state.name}`, async () => {
    await seedPageStates();
    const { context, page } = await openPage(env.browser, { viewport: { width: 800, height: 600 } });
    try {
      if (state.school) await schoolStandIn(context);
      if (state.signedIn) await storeSession(context, await sessionFor(ADMIN.email, ADMIN.password));
      await page.goto(env.server.url(state.page));
      await page.waitForLoadState('networkidle');
      if (state.prepare) await page.evaluate(state.prepare);
      await page.waitForFunction(new Function(state.ready), null, { timeout: 20000 });
      // Transitions (projector mode fades in) must have ended before colours are measured.
      await page.waitForTimeout(500);
      await page.addScriptTag({ path: AXE_PATH });
      const violations = await page.evaluate(`new Promise((resolve) => { (function () { ${AXE_RUN} })(resolve); })`);
      const failing = blocking(violations);
      assert.deepEqual(failing.map((v) => v.id), [], describe(failing));
    } finally {
      await context.close();
    }
  });
}

// Nothing cut off or hidden: at 800x600, at 200% zoom (the window seen through twice the
// magnification), at 200% text, and in projector mode with 200% text.
const SIZES = [
  { name: '800x600', viewport: { width: 800, height: 600 } },
  { name: '200% zoom', viewport: { width: 400, height: 300 }, deviceScaleFactor: 2 },
  { name: '200% text', viewport: { width: 800, height: 600 }, script: TEXT_ZOOM },
  { name: 'projector mode, 200% text', viewport: { width: 800, height: 600 }, script: TEXT_ZOOM, projector: true },
];
for (const size of SIZES) {
  const states = PAGE_STATES.filter((s) => (size.projector
    ? s.name === 'dashboard, projector mode' : !['sign-in, sign up', 'dashboard, projector mode'].includes(s.name)));
  for (const state of states) {
    test(`layout at ${size.name}: ${state.name}`, async () => {
      await seedPageStates();
      const { context, page } = await openPage(env.browser, { viewport: size.viewport, deviceScaleFactor: size.deviceScaleFactor });
      try {
        if (state.school) await schoolStandIn(context);
        if (state.signedIn) await storeSession(context, await sessionFor(ADMIN.email, ADMIN.password));
        await page.goto(env.server.url(state.page));
        await page.waitForLoadState('networkidle');
        if (state.prepare) await page.evaluate(state.prepare);
        await page.waitForFunction(new Function(state.ready), null, { timeout: 20000 });
        if (size.script) await page.evaluate(size.script);
        await page.waitForTimeout(300);
        const problems = await page.evaluate(new Function(LAYOUT_CHECK), MUST_SHOW[state.page]);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    });
  }
}

test('the notice moves only when motion is welcome, and is one plain text a screen reader reads once', async () => {
  await seedPageStates();
  const state = PAGE_STATES.find((s) => s.name === 'dashboard, light');
  for (const reducedMotion of ['no-preference', 'reduce']) {
    const { context, page } = await openPage(env.browser, { viewport: { width: 800, height: 600 }, reducedMotion });
    try {
      await storeSession(context, await sessionFor(ADMIN.email, ADMIN.password));
      await page.goto(env.server.url(state.page));
      await page.waitForFunction(new Function(state.ready), null, { timeout: 20000 });
      const notice = await page.$eval('#broadcast-ticker', async (el) => ({
        // Moving: its place changes within half a second (it steps a few times a second).
        moves: await (async () => {
          const first = el.getBoundingClientRect().left;
          await new Promise((resolve) => setTimeout(resolve, 500));
          return el.getBoundingClientRect().left !== first;
        })(),
        pauseShown: getComputedStyle(document.getElementById('ticker-pause')).display !== 'none',
        wraps: getComputedStyle(el.parentElement).whiteSpace !== 'nowrap',
        tag: el.tagName,
        live: el.closest('[aria-live], [role="status"], [role="marquee"], marquee') !== null,
      }));
      assert.deepEqual(notice, reducedMotion === 'reduce'
        ? { moves: false, pauseShown: false, wraps: true, tag: 'SPAN', live: false }
        : { moves: true, pauseShown: true, wraps: false, tag: 'SPAN', live: false });
    } finally {
      await context.close();
    }
  }
});
