// Copies a child's output into the folder support/run-env.sh gives each test
// (SLATEWISE_TEST_LOGS), which it keeps as an artifact when the test fails.
import { createWriteStream } from 'node:fs';
import path from 'node:path';

export function keepLog(name, stream) {
  const folder = process.env.SLATEWISE_TEST_LOGS;
  if (!folder || !stream) return;
  const file = createWriteStream(path.join(folder, name), { flags: 'a' });
  file.on('error', () => {});  // a log that cannot be written must not fail the test
  stream.on('data', (chunk) => file.write(chunk));
  stream.on('end', () => file.end());
}
