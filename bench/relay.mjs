// A relay in front of the backend that holds every request and every answer for half a round
// trip, as a school's hosted backend sits a network round trip away.
import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';

/**
 * Forwards listenPort to the backend on backendPort; resolves with a function that stops it.
 * rtt: milliseconds, or a function giving them at each request.
 */
export async function startRelay(listenPort, backendPort, rtt) {
  const half = () => (typeof rtt === 'function' ? rtt() : rtt) / 2;
  const agent = new http.Agent({ keepAlive: true });
  const server = http.createServer(async (req, res) => {
    const body = [];
    for await (const chunk of req) body.push(chunk);
    if (half() > 0) await sleep(half());
    // The service answers only to its own address, so the relay names it as the host.
    const headers = { ...req.headers, host: `127.0.0.1:${backendPort}` };
    const upstream = http.request({ host: '127.0.0.1', port: backendPort, method: req.method, path: req.url, headers, agent },
      async (answer) => {
        const bytes = [];
        for await (const chunk of answer) bytes.push(chunk);
        if (half() > 0) await sleep(half());
        res.writeHead(answer.statusCode, answer.headers);
        res.end(Buffer.concat(bytes));
      });
    upstream.on('error', (error) => { res.writeHead(502); res.end(String(error)); });
    upstream.end(Buffer.concat(body));
  });
  await new Promise((resolve, reject) => server.once('error', reject).listen(listenPort, '127.0.0.1', resolve));
  return () => new Promise((resolve) => { agent.destroy(); server.closeAllConnections(); server.close(resolve); });
}
