// What both engines' dashboard measurements share: the seeded teacher, the start-up's backend
// calls, and the same requests sent one after another from a page, timed in the page.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { createTeacher, sql, KEY, BACKEND_URL } from '../tests/support/backend.mjs';
import { CARDS } from '../dist/js/cards/list.js';

export const CONFIG_TABLES = ['announcements', 'custom_audio', 'teacher_notes'];
// Every read the start-up ends with: the roster and the cards' state run beside the configuration
// reads and may end last.
export const STARTUP_READS = ['rosters', 'card_state', ...CONFIG_TABLES];
export const CARD_IDS = CARDS.map((card) => card.id);

export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

/** A teacher who sees every card, and the rows the start-up reads. */
export async function seed() {
  const account = await createTeacher('bench');
  await sql(`update public.profiles set can_see_timer = true, can_see_picker = true, has_buzzer = true, can_make_groups = true,
    can_set_expectations = true, can_use_noise_meter = true, can_see_timetable = true where id = $1`, [account.id]);
  await sql(`insert into public.card_state (owner_id, key, value) values ($1, 'picker:8a', '{"round":1,"picked":["Bo"]}'),
    ($1, 'expectations', '{"symbol":"silent","light":"go","steps":[{"text":"Read","done":false}]}')`, [account.id]);
  await sql(`insert into public.announcements (id, message) values (1, 'Assembly at nine') on conflict (id) do nothing`);
  await sql(`insert into public.custom_audio (id, buzzer_url, message_url) values (1, 'buzzer_hit.mp3', 'message.mp3') on conflict (id) do nothing`);
  await sql(`insert into public.teacher_notes (id, note_text) values (1, 'Projector bulb is weak') on conflict (id) do nothing`);
  await sql(`insert into public.rosters (class_id, student_names) values ('8a', 'Ann\nBo\nCy') on conflict (class_id) do nothing`);
  return account;
}

/** The client library's address as the built pages load it (relative: the copy inside the app). */
export function libraryUrlOf(pageDir) {
  const html = readFileSync(path.join(pageDir, 'dashboard.html'), 'utf8');
  return html.match(/<script src="([^"]+)" integrity=/)[1];
}

/** The start-up's requests to the backend, as "path?query" (all are GETs), sorted. */
export function expectedCalls(libraryUrl, userId) {
  // A build that names an outside address for the library may point it at the backend.
  const library = libraryUrl.startsWith(BACKEND_URL) ? [new URL(libraryUrl).pathname] : [];
  return [
    ...library,
    '/auth/v1/user',
    `/rest/v1/profiles?select=*&id=eq.${userId}`,
    '/rest/v1/rosters?select=student_names&class_id=eq.8a',
    '/rest/v1/card_state?select=key,value,revision',
    '/rest/v1/announcements?select=message&id=eq.1',
    '/rest/v1/custom_audio?select=*&id=eq.1',
    '/rest/v1/teacher_notes?select=note_text,revision&id=eq.1',
  ].sort();
}

/** The very requests of the start-up, with the headers the client library sends. */
export function directRequests({ pageUrl, libraryUrl, session, userId }) {
  const auth = { apikey: KEY, Authorization: `Bearer ${session.access_token}`, 'X-Client-Info': 'supabase-js-web/2.39.7' };
  const single = { ...auth, 'Accept-Profile': 'public', Accept: 'application/vnd.pgrst.object+json' };
  const base = BACKEND_URL;
  return [
    [pageUrl, {}],
    [libraryUrl, { mode: 'cors' }],
    [`${base}/auth/v1/user`, { headers: auth }],
    [`${base}/rest/v1/profiles?select=*&id=eq.${userId}`, { headers: single }],
    [`${base}/rest/v1/rosters?select=student_names&class_id=eq.8a`, { headers: single }],
    [`${base}/rest/v1/card_state?select=key,value,revision`, { headers: { ...auth, 'Accept-Profile': 'public' } }],
    [`${base}/rest/v1/announcements?select=message&id=eq.1`, { headers: single }],
    [`${base}/rest/v1/custom_audio?select=*&id=eq.1`, { headers: single }],
    [`${base}/rest/v1/teacher_notes?select=note_text,revision&id=eq.1`, { headers: single }],
  ];
}

// Runs in the page: fetches warmUrl once uncounted (a page's first fetch pays a one-off set-up
// that the page's own loads do not), then each request in turn, returning their latencies in ms.
export async function timeRequests({ warmUrl, requests }) {
  await (await fetch(warmUrl)).arrayBuffer();
  const out = [];
  for (const [url, init] of requests) {
    const start = performance.now();
    const response = await fetch(url, init).catch((error) => { throw new Error(`${url}: ${error.message}`); });
    await response.arrayBuffer();
    if (!response.ok) throw new Error(`${url}: ${response.status}`);
    out.push(performance.now() - start);
  }
  return out;
}

// Runs in the page once the start-up is done: when its steps ended, from navigation start.
export function startupMilestones() {
  const nav = performance.getEntriesByType('navigation')[0];
  const resource = (part) => performance.getEntriesByType('resource').find((e) => e.name.includes(part));
  // The library from the app's own origin is not listed among the resources: no milestone then.
  const library = resource('/lib/');
  return {
    html: nav.responseEnd,
    ...(library ? { libEnd: library.responseEnd } : {}),
    scriptsRun: nav.domContentLoadedEventStart,
    userStart: resource('/auth/v1/user').startTime,
    userEnd: resource('/auth/v1/user').responseEnd,
    profileEnd: resource('/rest/v1/profiles').responseEnd,
    rosterStart: resource('/rest/v1/rosters').startTime,
  };
}

/** The backend requests in a page's resource timing list, as expectedCalls gives them. */
export function callsOf(urls) {
  return urls.filter((u) => u.startsWith(BACKEND_URL))
    .map((u) => { const url = new URL(u); return `${url.pathname}${decodeURIComponent(url.search)}`; })
    .sort();
}
