// A fault-injecting relay in front of the local backend: pages pointed at relay.url reach the
// backend through it, and chosen requests can be refused, answered, delayed or dropped.
//
//   const relay = await startRelay();                      // on a free port of 127.0.0.1
//   relay.when({ method: 'GET', path: '/rest/v1/teacher_notes' }, { status: 503 }, { times: 2 });
//   relay.when({ path: /^\/rest\// }, 'drop');             // the connection is cut: a network error
//   relay.when({ method: 'POST', path: '/auth/v1/signup' }, { status: 200, json: {...} });
//   relay.when({ path: '/rest/v1/rosters' }, { delayMs: 3000 });   // then forwarded
//   relay.clear();  relay.seen(filter) -> ['GET /rest/v1/rosters?...', ...]  await relay.close();
//
// A rule matches by method and path (a string is the exact path, a RegExp is tested); preflights
// (OPTIONS) are only affected by 'drop'. Rules apply newest first; `times` limits how often.
// Answers made here carry the CORS headers the backend would send, so the page sees them as the service's.
import http from 'node:http';
import { BACKEND_URL } from './browser.mjs';

export async function startRelay({ target = BACKEND_URL } = {}) {
  const upstream = new URL(target);
  const agent = new http.Agent({ keepAlive: true });
  let rules = [];
  const log = [];

  const matches = (match, req, pathname) => {
    if (match.method && match.method !== req.method) return false;
    if (match.path === undefined) return true;
    return match.path instanceof RegExp ? match.path.test(pathname) : match.path === pathname;
  };

  const server = http.createServer(async (req, res) => {
    const body = [];
    for await (const chunk of req) body.push(chunk);
    const pathname = new URL(req.url, target).pathname;
    if (req.method !== 'OPTIONS') log.push(`${req.method} ${decodeURIComponent(req.url)}`);

    const rule = rules.find((r) => r.times > 0 && matches(r.match, req, pathname)
      && (req.method !== 'OPTIONS' || r.action === 'drop'));
    if (rule) rule.times--;
    const action = rule ? rule.action : null;

    if (action === 'drop') {
      req.socket.destroy();
      return;
    }
    if (action && action.delayMs) await new Promise((r) => setTimeout(r, action.delayMs));
    if (action && action.status) {
      const text = action.json !== undefined ? JSON.stringify(action.json) : (action.body ?? '');
      res.writeHead(action.status, {
        'Content-Type': 'application/json',
        'Access-Control-Allow-Origin': req.headers.origin ?? '*',
        'Access-Control-Expose-Headers': 'Content-Range',
        ...(action.headers ?? {}),
      });
      res.end(text);
      return;
    }
    forward(req, res, Buffer.concat(body));
  });

  function forward(req, res, body) {
    const headers = { ...req.headers, host: upstream.host };
    const out = http.request({
      host: upstream.hostname, port: upstream.port, method: req.method, path: req.url, headers, agent,
    }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    out.on('error', () => req.socket.destroy());
    out.end(body);
  }

  await new Promise((resolve, reject) => server.once('error', reject).listen(0, '127.0.0.1', resolve));
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    /** Adds a rule: action is 'drop', or { status, json | body, headers?, delayMs? }, or { delayMs }. */
    when(match, action, { times = Infinity } = {}) {
      const rule = { match, action, times };
      rules.unshift(rule);
      return rule;
    },
    /** Drops every rule and forgets the requests seen so far. */
    clear() { rules = []; log.length = 0; },
    /** The non-preflight requests seen so far, as "METHOD /path?query", optionally filtered. */
    seen(filter = () => true) { return log.filter(filter); },
    close() {
      return new Promise((resolve) => { agent.destroy(); server.closeAllConnections(); server.close(resolve); });
    },
  };
}
