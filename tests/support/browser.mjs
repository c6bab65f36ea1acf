// Page tests in Debian's headless Chromium, driven by playwright-core.
//
//   const server = await servePages();            // the prepared page folder on http://127.0.0.1:54330
//   const browser = await launchBrowser();        // fresh profile, autoplay allowed
//   const { context, page } = await openPage(browser);
//   await storeSession(context, session);         // signed in before the first page loads
//   const log = recordBackendRequests(page);      // log.calls() -> ['GET /rest/v1/profiles?...', ...]
//   await page.goto(server.url('dashboard.html'));
//   ...
//   await browser.close(); await server.close();
//
// Sessions: signInThroughPage(page, url, email, password) uses the real sign-in page;
// sessionFor(email, password) signs in with the client library in Node and storeSession
// puts that session into the page's storage, where the pages' clients look for it.
// Clock: installClock(page) before the first navigation, then page.clock.runFor(ms).
// The page server allows one instance at a time (fixed port): tests lock "pageserver", and
// servePages waits up to SLATEWISE_TEST_PORT_WAIT_MS (default 180 s) for another run to free it.

import http from 'node:http';
import fs from 'node:fs/promises';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { createClient } from '@supabase/supabase-js';

export const PAGE_PORT = Number(process.env.SLATEWISE_TEST_PAGE_PORT ?? 54330);
export const PAGE_ORIGIN = `http://127.0.0.1:${PAGE_PORT}`;
export const BACKEND_URL = process.env.SLATEWISE_TEST_BACKEND_URL ?? 'http://127.0.0.1:54329';
export const KEY = process.env.SLATEWISE_TEST_KEY ?? 'sb_publishable_slatewiselocaldevelopmentkey001';

// Where the client library keeps the session: "sb-<first label of the backend host>-auth-token".
export const SESSION_STORAGE_KEY = `sb-${new URL(BACKEND_URL).hostname.split('.')[0]}-auth-token`;

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.mp3': 'audio/mpeg',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

/** Serves a page folder read-only on the fixed page port. Files are read at each request. */
export async function servePages(dir = process.env.SLATEWISE_TEST_PAGE_DIR) {
  if (!dir) throw new Error('No page folder: set SLATEWISE_TEST_PAGE_DIR or pass one');
  const root = path.resolve(dir);
  const server = http.createServer(async (req, res) => {
    const pathname = decodeURIComponent(new URL(req.url, PAGE_ORIGIN).pathname);
    const file = path.resolve(root, '.' + (pathname === '/' ? '/index.html' : pathname));
    if (!file.startsWith(root + path.sep) || (req.method !== 'GET' && req.method !== 'HEAD')) {
      res.writeHead(404).end();
      return;
    }
    try {
      const body = await fs.readFile(file);
      res.writeHead(200, {
        'Content-Type': CONTENT_TYPES[path.extname(file)] ?? 'application/octet-stream',
        'Content-Length': body.length,
        'Cache-Control': 'no-store',
      });
      res.end(req.method === 'HEAD' ? undefined : body);
    } catch {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
    }
  });
  await listenWhenFree(server, Number(process.env.SLATEWISE_TEST_PORT_WAIT_MS ?? 180000));
  return {
    root,
    url: (name = 'index.html') => `${PAGE_ORIGIN}/${name}`,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// The port is fixed (the backend admits this origin); another test run may hold it for a while.
async function listenWhenFree(server, waitMs) {
  const end = Date.now() + waitMs;
  for (;;) {
    try {
      await new Promise((resolve, reject) => {
        const onError = (error) => { server.off('listening', onListening); reject(error); };
        const onListening = () => { server.off('error', onError); resolve(); };
        server.once('error', onError);
        server.once('listening', onListening);
        server.listen(PAGE_PORT, '127.0.0.1');
      });
      return;
    } catch (error) {
      if (error.code !== 'EADDRINUSE' || Date.now() > end) throw error;
      await new Promise((r) => setTimeout(r, 500));
    }
  }
}

/** Debian's chromium, headless; playwright gives it a fresh profile folder and removes it on close. */
export async function launchBrowser() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
}

/** A fresh context (own storage) and one page in it. */
export async function openPage(browser, options = {}) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  return { context, page };
}

/** Signs in with the client library in Node and returns the session object the service issued. */
export async function sessionFor(email, password) {
  const client = createClient(BACKEND_URL, KEY, { auth: { persistSession: false, autoRefreshToken: false } });
  const { data, error } = await client.auth.signInWithPassword({ email, password });
  if (error) throw new Error(`sign-in of ${email} failed: ${error.message}`);
  return data.session;
}

/** Places a session in the page origin's storage before any page of the context loads. */
export async function storeSession(context, session) {
  await context.addInitScript(([key, value]) => {
    if (location.origin !== 'null' && !sessionStorage.getItem('slatewise-test-seeded')) {
      sessionStorage.setItem('slatewise-test-seeded', '1');
      localStorage.setItem(key, value);
    }
  }, [SESSION_STORAGE_KEY, JSON.stringify(session)]);
}

/** Logs in through the real sign-in page and waits for the dashboard. */
export async function signInThroughPage(page, indexUrl, email, password) {
  await page.goto(indexUrl);
  await page.fill('#email', email);
  await page.fill('#password', password);
  await page.click('#auth-btn');
  await page.waitForURL(/dashboard\.html$/);
}

/**
 * Records every request to the backend (not the client library file, not preflights).
 * calls() lists "METHOD /path?query" in the order they were sent.
 */
export function recordBackendRequests(page, backendUrl = BACKEND_URL) {
  const seen = [];
  page.on('request', (req) => {
    if (!req.url().startsWith(backendUrl) || req.method() === 'OPTIONS') return;
    const u = new URL(req.url());
    if (u.pathname.startsWith('/lib/')) return;
    seen.push({ method: req.method(), path: u.pathname, query: u.search, body: req.postData(), request: req });
  });
  return {
    all: () => seen.slice(),
    calls: () => seen.map((r) => `${r.method} ${r.path}${decodeURIComponent(r.query)}`),
    count: (pred) => seen.filter(pred).length,
  };
}

/** Installs the fake clock; call before the first navigation. Starts at the real time so sessions stay valid. */
export async function installClock(page, time = Date.now()) {
  await page.clock.install({ time });
}
