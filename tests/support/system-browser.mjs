// A stand-in for the desktop's browser: test builds of the shell open addresses through the command
// in SLATEWISE_TEST_BROWSER, which hands each one to this process. The test then plays the teacher
// in the browser (fills in the provider's form, follows the redirect to the shell's listener).
//
//   const browser = await startBrowserStandIn();
//   startSession({ env: { ...browser.env } });
//   const url = await browser.opened();   // the next address the shell opened
//   await browser.stop();
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';

const OPENER = fileURLToPath(new URL('./open-url.mjs', import.meta.url));

export async function startBrowserStandIn() {
  const addresses = [];
  const waiting = [];
  const server = createServer((request, response) => {
    let body = '';
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      response.end();
      const next = waiting.shift();
      if (next) next(body);
      else addresses.push(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    env: {
      SLATEWISE_TEST_BROWSER: `${process.execPath} ${OPENER}`,
      SLATEWISE_TEST_BROWSER_SINK: `http://127.0.0.1:${server.address().port}/`,
    },
    /** The next address the shell opened, in the order they came. */
    opened(timeoutMs = 30000) {
      if (addresses.length) return Promise.resolve(addresses.shift());
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`the shell opened no address in ${timeoutMs} ms`)), timeoutMs);
        waiting.push((address) => { clearTimeout(timer); resolve(address); });
      });
    },
    /** Addresses opened that no test took. */
    pending: () => [...addresses],
    stop: () => new Promise((resolve) => server.close(resolve)),
  };
}

/** Follows a loopback redirect as a browser would: the answer's status and page. */
export async function visit(address) {
  const answer = await fetch(address, { redirect: 'manual' });
  return { status: answer.status, page: await answer.text(), headers: answer.headers };
}
