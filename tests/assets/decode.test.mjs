// The built-in sounds decode to audible sound of the right length and channel count in
// both engines that play them: GStreamer (under WebKitGTK) and Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { readMp3 } from './formats.mjs';

const source = process.env.SLATEWISE_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../..');

const SOUNDS = [
  { file: 'buzzer_hit.mp3', channels: 2 },
  { file: 'message.mp3', channels: 1 },
];

// Decoders may drop the encoder delay, so up to two frames of samples can be missing.
function assertLength(samples, file, rate) {
  const encoded = readMp3(fs.readFileSync(file)).frames.length * 1152;
  assert.ok(samples <= encoded && samples >= encoded - 2 * 1152,
    `${samples} samples decoded at ${rate} Hz, ${encoded} encoded`);
}

for (const s of SOUNDS) {
  test(`GStreamer decodes ${s.file}`, () => {
    const file = path.join(source, 'dist', s.file);
    const out = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'slatewise-decode-')), 'pcm');
    try {
      execFileSync('gst-launch-1.0', ['-q', 'filesrc', `location=${file}`, '!', 'decodebin', '!',
        'audioconvert', '!', 'audio/x-raw,format=S16LE', '!', 'filesink', `location=${out}`],
      { stdio: ['ignore', 'ignore', 'pipe'], timeout: 30000 });
      const pcm = fs.readFileSync(out);
      const rate = readMp3(fs.readFileSync(file)).frames[0].rate;
      assertLength(pcm.length / 2 / s.channels, file, rate);
      let peak = 0;
      for (let i = 0; i + 1 < pcm.length; i += 2) peak = Math.max(peak, Math.abs(pcm.readInt16LE(i)));
      assert.ok(peak > 0.1 * 32768, `peak ${peak} is audible`);
    } finally {
      fs.rmSync(path.dirname(out), { recursive: true, force: true });
    }
  });
}

let browser;
before(async () => {
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});
after(async () => { await browser?.close(); });

for (const s of SOUNDS) {
  test(`Chromium decodes ${s.file}`, async () => {
    const file = path.join(source, 'dist', s.file);
    const rate = readMp3(fs.readFileSync(file)).frames[0].rate;
    const page = await browser.newPage();
    try {
      const decoded = await page.evaluate(async ([base64, sampleRate]) => {
        const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
        const ctx = new OfflineAudioContext(1, 1, sampleRate);
        const audio = await ctx.decodeAudioData(bytes.buffer);
        let peak = 0;
        for (let c = 0; c < audio.numberOfChannels; c++) {
          for (const v of audio.getChannelData(c)) peak = Math.max(peak, Math.abs(v));
        }
        return { channels: audio.numberOfChannels, length: audio.length, peak };
      }, [fs.readFileSync(file).toString('base64'), rate]);
      assert.equal(decoded.channels, s.channels);
      assertLength(decoded.length, file, rate);
      assert.ok(decoded.peak > 0.1, `peak ${decoded.peak} is audible`);
    } finally {
      await page.close();
    }
  });
}
