// The dashboard's start-up in headless Chromium, the page folder served on loopback: cold (a fresh
// context each run, nothing cached) and warm (one context kept, cache and CORS preflights kept).
import { BACKEND_URL } from '../tests/support/backend.mjs';
import { servePages, launchBrowser, storeSession, PAGE_ORIGIN } from '../tests/support/browser.mjs';
import { CARD_IDS, CONFIG_TABLES, STARTUP_READS, directRequests, startupMilestones, timeRequests } from './dashboard_requests.mjs';

// The page's view of its start-up: when the last card showed and when each backend answer ended.
// It reports through the console when both are in, so the driver injects nothing into the page while
// it starts (waiting on a page function would load the driver's own script into it mid-measurement).
const WATCH_CARDS = (ids, reads, configTables, startupMilestones) => {
  const ends = new Map();
  const report = () => {
    if (!window.cardsShownAt || ends.size < reads.length || window.startupReported) return;
    window.startupReported = true;
    const milestones = { ...startupMilestones(), cards: window.cardsShownAt };
    const config = Math.max(...configTables.map((t) => ends.get(t)));
    console.debug('startup ' + JSON.stringify({ cards: window.cardsShownAt, config, milestones }));
  };
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      const table = reads.find((t) => new URL(entry.name).pathname === `/rest/v1/${t}`);
      if (table) ends.set(table, entry.responseEnd);
    }
    report();
  }).observe({ type: 'resource' });
  window.addEventListener('DOMContentLoaded', () => {
    new MutationObserver(() => {
      if (!window.cardsShownAt && ids.every((id) => document.getElementById(id).style.display === 'flex')) {
        window.cardsShownAt = performance.now();
        report();
      }
    }).observe(document.querySelector('.container'), { attributes: true, subtree: true, attributeFilter: ['style'] });
  });
};

async function measurePage(context, server) {
  const page = await context.newPage();
  const calls = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(BACKEND_URL) || r.method() === 'OPTIONS') return;
    const u = new URL(r.url());
    calls.push(`${r.method() === 'GET' ? '' : `${r.method()} `}${u.pathname}${decodeURIComponent(u.search)}`);
  });
  const reported = page.waitForEvent('console', { predicate: (m) => m.text().startsWith('startup '), timeout: 20000 });
  await page.goto(server.url('dashboard.html'));
  const timing = JSON.parse((await reported).text().slice('startup '.length));
  await page.waitForTimeout(200); // let anything late show up in the call list
  await page.close();
  return { page: Math.max(timing.cards, timing.config), milestones: timing.milestones, calls: calls.sort() };
}

// The same requests from a page of the pages' origin (same CORS path, so the same preflights).
async function measureDirect(context, requests, server) {
  const page = await context.newPage();
  await page.goto(`${PAGE_ORIGIN}/no-such-page`); // any document of the origin will do
  const latencies = await page.evaluate(timeRequests, { warmUrl: server.url('index.html'), requests });
  await page.close();
  return latencies;
}

/** Runs the cold and the warm case; returns { cases: [{ name, rows }], calls } (calls of every run). */
export async function chromiumRuns({ runs, account, session, libraryUrl }) {
  const server = await servePages();
  const browser = await launchBrowser();
  const requests = directRequests({ pageUrl: server.url('dashboard.html'), libraryUrl, session, userId: account.id });
  const calls = [];
  const newContext = async () => {
    const context = await browser.newContext();
    await storeSession(context, session);
    await context.addInitScript({
      content: `(${WATCH_CARDS})(${[CARD_IDS, STARTUP_READS, CONFIG_TABLES].map((v) => JSON.stringify(v)).join(', ')}, ${startupMilestones});`,
    });
    return context;
  };
  // One run: the dashboard, then the same requests directly. Cold runs time the direct requests in a
  // fresh context of their own, so they pay the same downloads and CORS preflights as the page.
  const run = async (context, directContext = context) => {
    const page = await measurePage(context, server);
    const parts = await measureDirect(directContext, requests, server);
    calls.push(page.calls);
    return { page: page.page, milestones: page.milestones, parts };
  };
  const cold = [];
  const warm = [];
  try {
    const first = await newContext(); // warms the engine and the backend once
    await measurePage(first, server);
    await first.close();
    for (let i = 0; i < runs; i++) {
      const context = await newContext();
      const directContext = await browser.newContext();
      cold.push(await run(context, directContext));
      await Promise.all([context.close(), directContext.close()]);
    }
    // Warm: one context for all runs, its cache and preflights kept from run to run.
    const context = await newContext();
    await measurePage(context, server);
    for (let i = 0; i < runs; i++) warm.push(await run(context));
    await context.close();
  } finally {
    await browser.close();
    await server.close();
  }
  return {
    cases: [{ name: 'Chromium, cold (nothing cached)', rows: cold }, { name: 'Chromium, warm (cache and preflights kept)', rows: warm }],
    calls,
  };
}
