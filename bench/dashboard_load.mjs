// Dashboard start-up against the local backend, in headless Chromium.
//
// For each run: open dashboard.html signed in (fresh browser context, nothing cached) and take the
// time from navigation start until all five cards show and the three configuration reads are done.
// In the same run, send the very same requests (the client library file, getUser, the profile,
// roster and three configuration reads) one after another from a blank page of the same origin
// and add up their latencies. Prints both, their ratio (target at most 1.3), and checks that the
// start-up made exactly those backend calls.
//
// Needs the backend that the tests use (SLATEWISE_TEST_* environment, see tests/support/backend.mjs).
// Usage: node bench/dashboard_load.mjs [runs]
import { createTeacher, sql, KEY, BACKEND_URL } from '../tests/support/backend.mjs';
import { servePages, launchBrowser, sessionFor, storeSession, PAGE_ORIGIN } from '../tests/support/browser.mjs';

const RUNS = Number(process.argv[2] ?? 15);
const TARGET = 1.3;
const CONFIG_TABLES = ['announcements', 'custom_audio', 'teacher_notes'];

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

async function seed() {
  const account = await createTeacher('bench');
  await sql('update public.profiles set can_see_timer = true, can_see_picker = true, has_buzzer = true where id = $1', [account.id]);
  await sql(`insert into public.announcements (id, message) values (1, 'Assembly at nine') on conflict (id) do nothing`);
  await sql(`insert into public.custom_audio (id, buzzer_url, message_url) values (1, 'buzzer_hit.mp3', 'message.mp3') on conflict (id) do nothing`);
  await sql(`insert into public.teacher_notes (id, note_text) values (1, 'Projector bulb is weak') on conflict (id) do nothing`);
  await sql(`insert into public.rosters (class_id, student_names) values ('8a', 'Ann\nBo\nCy') on conflict (class_id) do nothing`);
  return account;
}

// The page's view of its start-up: when the last card showed, and when each backend answer ended.
const WATCH_CARDS = () => {
  const ids = ['timer-card', 'picker-card', 'shush-card', 'mood-card', 'notes-card'];
  window.addEventListener('DOMContentLoaded', () => {
    new MutationObserver(() => {
      if (!window.cardsShownAt && ids.every((id) => document.getElementById(id).style.display === 'flex')) {
        window.cardsShownAt = performance.now();
      }
    }).observe(document.querySelector('.container'), { attributes: true, subtree: true, attributeFilter: ['style'] });
  });
};

async function measurePage(browser, server, session) {
  const context = await browser.newContext();
  await storeSession(context, session);
  await context.addInitScript(WATCH_CARDS);
  const page = await context.newPage();
  const calls = [];
  page.on('request', (r) => {
    if (!r.url().startsWith(BACKEND_URL) || r.method() === 'OPTIONS') return;
    const u = new URL(r.url());
    calls.push(`${r.method()} ${u.pathname}${decodeURIComponent(u.search)}`);
  });
  await page.goto(server.url('dashboard.html'));
  const timing = await page.waitForFunction((tables) => {
    const ends = tables.map((t) => performance.getEntriesByType('resource')
      .find((e) => new URL(e.name).pathname === `/rest/v1/${t}`)?.responseEnd);
    if (!window.cardsShownAt || ends.some((e) => !e)) return null;
    return { cards: window.cardsShownAt, config: Math.max(...ends) };
  }, CONFIG_TABLES, { timeout: 20000 }).then((h) => h.jsonValue());
  await page.waitForTimeout(200); // let anything late show up in the call list
  await context.close();
  return { ms: Math.max(timing.cards, timing.config), cards: timing.cards, config: timing.config, calls };
}

// The same requests, one after another, from a blank page on the pages' origin (same CORS path).
async function measureDirect(browser, session, libraryUrl, userId) {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.route(`${PAGE_ORIGIN}/blank.html`, (route) => route.fulfill({ contentType: 'text/html', body: '<!DOCTYPE html><title>blank</title>' }));
  await page.goto(`${PAGE_ORIGIN}/blank.html`);
  const latencies = await page.evaluate(async ({ base, key, token, libraryUrl, userId }) => {
    const auth = { apikey: key, Authorization: `Bearer ${token}`, 'X-Client-Info': 'supabase-js-web/2.39.7' };
    const single = { ...auth, 'Accept-Profile': 'public', Accept: 'application/vnd.pgrst.object+json' };
    const requests = [
      [libraryUrl, { mode: 'cors' }],
      [`${base}/auth/v1/user`, { headers: auth }],
      [`${base}/rest/v1/profiles?select=*&id=eq.${userId}`, { headers: single }],
      [`${base}/rest/v1/rosters?select=student_names&class_id=eq.8a`, { headers: single }],
      [`${base}/rest/v1/announcements?select=message&id=eq.1`, { headers: single }],
      [`${base}/rest/v1/custom_audio?select=*&id=eq.1`, { headers: single }],
      [`${base}/rest/v1/teacher_notes?select=note_text&id=eq.1`, { headers: single }],
    ];
    const out = [];
    for (const [url, init] of requests) {
      const start = performance.now();
      const response = await fetch(url, init);
      await response.arrayBuffer();
      if (!response.ok) throw new Error(`${url}: ${response.status}`);
      out.push(performance.now() - start);
    }
    return out;
  }, { base: BACKEND_URL, key: KEY, token: session.access_token, libraryUrl, userId });
  await context.close();
  return latencies;
}

async function main() {
  const account = await seed();
  const session = await sessionFor(account.email, account.password);
  const server = await servePages();
  const browser = await launchBrowser();
  const html = await (await fetch(server.url('dashboard.html'))).text();
  const libraryUrl = html.match(/<script src="([^"]+)" integrity=/)[1];

  const expected = [
    `GET ${new URL(libraryUrl).pathname}`,
    'GET /auth/v1/user',
    `GET /rest/v1/profiles?select=*&id=eq.${account.id}`,
    'GET /rest/v1/rosters?select=student_names&class_id=eq.8a',
    'GET /rest/v1/announcements?select=message&id=eq.1',
    'GET /rest/v1/custom_audio?select=*&id=eq.1',
    'GET /rest/v1/teacher_notes?select=note_text&id=eq.1',
  ].sort();

  const rows = [];
  let wrongCalls = null;
  try {
    await measurePage(browser, server, session); // warm the engine and the backend once
    for (let run = 0; run < RUNS; run++) {
      const page = await measurePage(browser, server, session);
      const direct = await measureDirect(browser, session, libraryUrl, account.id);
      const sum = direct.reduce((a, b) => a + b, 0);
      rows.push({ page: page.ms, cards: page.cards, config: page.config, direct: sum, parts: direct });
      const calls = [...page.calls].sort();
      if (JSON.stringify(calls) !== JSON.stringify(expected)) wrongCalls = calls;
    }
  } finally {
    await browser.close();
    await server.close();
  }

  const fmt = (v) => v.toFixed(1).padStart(7);
  console.log(`dashboard start-up, ${RUNS} runs (ms)`);
  console.log('  run    page   cards  config  direct  ratio   direct parts: lib user profile roster notice audio note');
  rows.forEach((r, i) => console.log(`  ${String(i + 1).padStart(3)} ${fmt(r.page)} ${fmt(r.cards)} ${fmt(r.config)} ${fmt(r.direct)} ${(r.page / r.direct).toFixed(2).padStart(6)}   ${r.parts.map((p) => p.toFixed(1)).join(' ')}`));
  const pageMedian = median(rows.map((r) => r.page));
  const directMedian = median(rows.map((r) => r.direct));
  const ratio = pageMedian / directMedian;
  console.log(`median page ${pageMedian.toFixed(1)} ms, median sum of direct latencies ${directMedian.toFixed(1)} ms, ratio ${ratio.toFixed(2)} (target <= ${TARGET})`);
  console.log(`backend calls at start-up: ${wrongCalls ? 'UNEXPECTED ' + JSON.stringify(wrongCalls) : 'exactly the expected ' + expected.length}`);
  process.exitCode = wrongCalls ? 1 : 0;
}

await main();
