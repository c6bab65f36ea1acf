// The accessibility check shared by the Chromium and the shell's WebKit tests: axe-core's WCAG 2.2
// A/AA rules and its serious or critical best-practice rules, run on each page state of one table.
//
//   await seedPageStates();                 // administrator with every card, a class list, stored card state
//   for (const state of PAGE_STATES) { ...open state.page, run state.prepare, wait for state.ready...
//     const found = await <engine>(AXE_RUN, ...);  blocking(found) -> [] when the page passes }
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { ADMIN_EMAIL, sql } from './backend.mjs';
import { CARDS } from '../../dist/js/cards/list.js';

export const AXE_PATH = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
export const axeSource = () => readFileSync(AXE_PATH, 'utf8');

export const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

// In-page script body: runs axe (already loaded) and calls the last argument with the violations.
export const AXE_RUN = `const done = arguments[arguments.length - 1];
  axe.run(document, { runOnly: { type: 'tag', values: ${JSON.stringify([...WCAG_TAGS, 'best-practice'])} }, resultTypes: ['violations'] })
    .then((r) => done(r.violations.map((v) => ({ id: v.id, impact: v.impact, tags: v.tags,
      nodes: v.nodes.map((n) => n.target.join(' ') + (n.failureSummary ? ': ' + n.failureSummary.split('\\n').slice(1).join(' ') : '')) }))),
      (e) => done([{ id: 'axe-error', impact: 'critical', tags: ['wcag2a'], nodes: [String(e)] }]));`;

/** The violations that fail the check: any WCAG A/AA rule, and best practice when serious or critical. */
export function blocking(violations) {
  return violations.filter((v) => v.tags.some((tag) => WCAG_TAGS.includes(tag))
    || ['serious', 'critical'].includes(v.impact));
}

export const describe = (violations) => violations.map((v) => `${v.id} (${v.impact}): ${v.nodes.join(' | ')}`).join('\n');

/** The administrator sees every card, with a class list, groups, pairs, absences and a full board stored. */
export async function seedPageStates() {
  const [{ id }] = await sql('select id from auth.users where email = $1', [ADMIN_EMAIL]);
  await sql(`update public.profiles set can_see_timer = true, can_see_picker = true, has_buzzer = true,
    can_make_groups = true, can_set_expectations = true, can_use_noise_meter = true, can_see_timetable = true where id = $1`, [id]);
  // A school day that lasts all day, every day, so Now and Next shows a lesson whenever this runs.
  const allDay = { 'All day': [{ name: 'P1', start: '00:00', end: '23:59:59' }] };
  await sql(`insert into public.school_calendar (id, time_zone, schedules, weekdays, exams) values (1, 'UTC', $1, $2, $3)
    on conflict (id) do update set schedules = excluded.schedules, weekdays = excluded.weekdays, exams = excluded.exams`,
  [JSON.stringify(allDay), JSON.stringify(Object.fromEntries([1, 2, 3, 4, 5, 6, 7].map((d) => [d, 'All day']))),
    JSON.stringify([{ title: 'Maths paper 1', date: '2099-06-01', start: '09:00', end: '10:30' }])]);
  await sql(`insert into public.rosters (class_id, student_names) values ('8a', 'Ann\nBo\nCy\nDi\nEd')
    on conflict (class_id) do update set student_names = excluded.student_names`);
  await sql(`insert into public.announcements (id, message) values (1, 'Fire drill at 10:15, meet on the field')
    on conflict (id) do update set message = excluded.message`);
  await sql(`insert into public.class_moods (class_id, good_votes, ok_votes, bad_votes)
    select '8a', 1, 0, 0 where not exists (select 1 from public.class_moods)`);
  const today = new Date();
  const day = `${today.getFullYear()}-${String(today.getMonth() + 1).padStart(2, '0')}-${String(today.getDate()).padStart(2, '0')}`;
  const state = {
    'groups:8a': { groups: [['Ann', 'Cy'], ['Bo', 'Ed']] },
    'apart:8a': { pairs: [['Ann', 'Bo']] },
    'absent:8a': { day, names: ['Di'] },
    timetable: { lessons: Object.fromEntries([1, 2, 3, 4, 5, 6, 7].map((d) => [`1-${d}-P1`, { class: '8A', subject: 'Maths', room: '12' }])), reminderMinutes: 5 },
    expectations: {
      symbol: 'whisper', light: 'wait', after: 'Read your book',
      steps: [{ text: 'Open page 12', done: true }, { text: 'Answer questions 1 to 4', done: false }],
    },
  };
  for (const [key, value] of Object.entries(state)) {
    await sql(`insert into public.card_state (owner_id, key, value) values ($1, $2, $3)
      on conflict (owner_id, key) do update set value = excluded.value`, [id, key, JSON.stringify(value)]);
  }
}

// Every page state the check covers. `prepare` and `ready` are in-page scripts (the same for
// both engines); the dashboard's details panels are opened so their contents are checked too.
const dashboardReady = `return document.getElementById('user-greeting').textContent !== '---'
  && ${JSON.stringify(CARDS.map((card) => card.id))}.every((id) => getComputedStyle(document.getElementById(id)).display !== 'none')
  && getComputedStyle(document.getElementById('sidebar')).display !== 'none'
  && document.querySelectorAll('#groups-output li').length === 2
  && document.querySelectorAll('#absent-list input').length === 5
  && document.querySelectorAll('#steps-list li').length === 2
  && document.getElementById('tt-lesson').textContent === '8A Maths, Room 12'
  && document.getElementById('broadcast-ticker').textContent.includes('Fire drill');`;
const openPanels = `for (const d of document.querySelectorAll('details')) d.open = true;`;

export const PAGE_STATES = [
  { name: 'sign-in, log in', page: 'index.html', ready: "return document.getElementById('auth-btn').textContent === 'Log In';" },
  {
    name: 'sign-in, school account offered', page: 'index.html', school: true,
    ready: "return !document.getElementById('school-sign-in').hidden;",
  },
  {
    name: 'sign-in, school account, waiting for the browser', page: 'index.html', school: true,
    // Not awaited: the sign-in waits for a browser that never answers.
    prepare: "void signInWithSchool();",
    ready: "return document.getElementById('msg').textContent === 'Finish signing in in your browser.'"
      + " && !document.getElementById('school-cancel').hidden;",
  },
  {
    name: 'sign-in, sign up', page: 'index.html',
    prepare: "toggleMode();",
    ready: "return document.getElementById('auth-btn').textContent === 'Sign Up';",
  },
  { name: 'dashboard, light', page: 'dashboard.html', signedIn: true, prepare: openPanels, ready: dashboardReady },
  {
    name: 'dashboard, projector mode', page: 'dashboard.html', signedIn: true,
    prepare: `${openPanels} if (document.documentElement.getAttribute('data-theme') !== 'dark') document.getElementById('projector-btn').click();`,
    ready: `${dashboardReady.replace(/;$/, '')} && document.documentElement.getAttribute('data-theme') === 'dark';`,
  },
  {
    name: 'control deck, report shown', page: 'admin.html', signedIn: true,
    prepare: "document.getElementById('report-btn').click();",
    ready: `return document.querySelectorAll('#table-body tr').length > 0
      && document.getElementById('report-output').style.display === 'block'
      && document.getElementById('report-table-body').rows.length === 7
      && document.getElementById('admin-roster-text').value.includes('Ann')
      && !document.getElementById('broadcast-save-btn').disabled;`,
  },
];

// 200% text: the browser's default font size doubled, so every size given in rem or em doubles.
export const TEXT_ZOOM = "document.documentElement.style.fontSize = '200%';";

/**
 * In-page script: what is cut off or hidden. arguments[0] lists selectors that must be on the page
 * inside the window's width and not covered or clipped (each scrolled into view first). Also: no
 * page-wide sideways scrolling, the notice given room to be read, and each list drawing its own field.
 */
export const LAYOUT_CHECK = `const problems = [];
  const root = document.scrollingElement;
  if (root.scrollWidth > root.clientWidth + 1) problems.push('the page scrolls sideways: ' + root.scrollWidth + ' > ' + root.clientWidth);
  for (const wanted of arguments[0]) {
    // "?": checked only where the page shows it (a card or the sidebar this account does not get).
    const optional = wanted.startsWith('?');
    const selector = optional ? wanted.slice(1) : wanted;
    const el = document.querySelector(selector);
    if (optional && (!el || el.getClientRects().length === 0)) continue;
    if (!el) { problems.push(selector + ' missing'); continue; }
    el.scrollIntoView({ block: 'center', inline: 'nearest' });
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) { problems.push(selector + ' has no size'); continue; }
    if (r.left < -1 || r.right > innerWidth + 1) problems.push(selector + ' cut off at the side: ' + Math.round(r.left) + '..' + Math.round(r.right) + ' of ' + innerWidth);
    const hit = document.elementFromPoint(Math.min(Math.max(r.left + 4, 0), innerWidth - 1), r.top + r.height / 2);
    if (!hit || !(el.contains(hit) || hit.contains(el))) problems.push(selector + ' covered or clipped by ' + (hit ? hit.outerHTML.slice(0, 60) : 'nothing'));
  }
  const notice = document.querySelector('.ticker-window');
  if (notice && notice.getBoundingClientRect().width < 120) problems.push('the notice has only ' + Math.round(notice.getBoundingClientRect().width) + ' px');
  for (const select of document.querySelectorAll('.card select')) {
    if (select.offsetParent && (getComputedStyle(select).appearance ?? getComputedStyle(select).webkitAppearance) !== 'none') problems.push('#' + select.id + ' left to the engine theme');
  }
  return problems;`;

// What must stay reachable and readable on each page at any size.
export const MUST_SHOW = {
  'index.html': ['#email', '#password', '#auth-btn', '#toggle-text'],
  'dashboard.html': ['.marquee-holder', '#ticker-pause', '#projector-btn', '#sign-out', '?#roster-dropdown',
    '?#sidebar a[href="admin.html"]', ...CARDS.filter((card) => card.fullScreen).map((card) => `?#${card.id} .fs-btn`),
    '?.buzzer', '#staff-notepad'],
  'admin.html': ['.back-btn', '#report-btn', '#admin-roster-select', '#broadcast-save-btn'],
};

/**
 * The school-account states need a provider and the shell's bridge. In Chromium the test answers
 * the service's settings and authorize address and gives the page a stand-in for the shell's
 * `sign_in` commands whose browser never comes back; the WebKit journey (e2e school_sign_in)
 * checks the real ones.
 */
export async function schoolStandIn(context) {
  await context.addInitScript(() => {
    const answers = {
      'plugin:sign_in|listen': () => Promise.resolve({ redirectTo: 'http://127.0.0.1:9/signed-in?state=0' }),
      'plugin:sign_in|wait': () => new Promise(() => {}),
    };
    window.__slatewise = { invoke: (command) => (answers[command] ?? (() => Promise.resolve()))() };
  });
  const cors = { 'access-control-allow-origin': '*', 'access-control-allow-headers': '*' };
  const answer = (body) => (route) => (route.request().method() === 'OPTIONS'
    ? route.fulfill({ status: 204, headers: cors })
    : route.fulfill({ status: 200, headers: cors, contentType: 'application/json', body: JSON.stringify(body) }));
  await context.route('**/auth/v1/settings', answer({ external: { email: true, phone: false, school: true } }));
  await context.route('**/auth/v1/authorize?**', answer({ url: 'https://login.school.test/authorize?client_id=slatewise' }));
}
