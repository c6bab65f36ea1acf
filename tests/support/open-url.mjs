// The system browser of test builds: the shell runs `node open-url.mjs ADDRESS` in its place
// (SLATEWISE_TEST_BROWSER) and this hands the address to the test waiting at
// SLATEWISE_TEST_BROWSER_SINK (see system-browser.mjs).
const address = process.argv.at(-1);
await fetch(process.env.SLATEWISE_TEST_BROWSER_SINK, { method: 'POST', body: address });
