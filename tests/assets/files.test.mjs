// The committed sounds and icons are in the formats the app and the packages rely on.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  readMp3, vbrHeaderOf, id3Text, decodePng, isPng, readIcns, readIco,
} from './formats.mjs';

const source = process.env.SLATEWISE_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../..');
const read = (...parts) => fs.readFileSync(path.join(source, ...parts));

const SOUNDS = [
  {
    file: 'buzzer_hit.mp3', kbps: 256, rate: 48000, mode: 'joint', midSide: true,
    frames: 74, frameSizes: [768], fileSize: 56832, id3v2: null,
  },
  {
    file: 'message.mp3', kbps: 128, rate: 44100, mode: 'mono', midSide: false,
    frames: 51, frameSizes: [417, 418], id3v2: { version: 4, frames: ['TSSE'] },
  },
];

for (const s of SOUNDS) {
  test(`${s.file}: constant-rate MPEG-1 Layer III in the expected layout`, () => {
    const buf = read('dist', s.file);
    const mp3 = readMp3(buf);
    assert.equal(mp3.id3v1, false, 'no ID3v1 tag at the end');
    assert.equal(mp3.ape, false, 'no APE tag at the end');
    assert.equal(mp3.frames.length, s.frames);
    if (s.fileSize) assert.equal(buf.length, s.fileSize);
    for (const f of mp3.frames) {
      const where = `frame at byte ${f.offset}`;
      assert.equal(f.kbps, s.kbps, `${where}: bit rate`);
      assert.equal(f.rate, s.rate, `${where}: sample rate`);
      assert.equal(f.mode, s.mode, `${where}: channel mode`);
      assert.equal(f.midSide, s.midSide, `${where}: mid/side stereo`);
      assert.equal(f.intensity, false, `${where}: intensity stereo`);
      assert.equal(f.crc, false, `${where}: CRC`);
      assert.ok(s.frameSizes.includes(f.length), `${where}: ${f.length} bytes`);
    }
    assert.equal(vbrHeaderOf(buf, mp3.frames[0]), null, 'the first frame is audio, not a VBR/Info header');
    const seconds = (mp3.frames.length * 1152) / s.rate;
    assert.ok(seconds > 1.2 && seconds < 1.8, `${seconds} s`);
  });

  test(`${s.file}: leading tag`, () => {
    const buf = read('dist', s.file);
    const { id3v2 } = readMp3(buf);
    if (!s.id3v2) {
      assert.equal(id3v2, null);
      assert.deepEqual([...buf.subarray(0, 2)], [0xff, 0xfb]);
      return;
    }
    assert.equal(buf.toString('latin1', 0, 3), 'ID3');
    assert.equal(id3v2.version, s.id3v2.version);
    assert.equal(id3v2.flags, 0, 'no unsynchronisation, extended header or footer');
    assert.deepEqual(id3v2.frames.map((f) => f.id), s.id3v2.frames);
    for (const f of id3v2.frames) {
      assert.equal(f.flags, 0, `${f.id} flags`);
      if (f.id.startsWith('T')) assert.match(id3Text(f), /\S/, `${f.id} holds text`);
    }
    const settings = id3Text(id3v2.frames.find((f) => f.id === 'TSSE'));
    assert.match(settings, /LAME/);
    assert.match(settings, /128/);
  });
}

test('mp3 reader: rejects damaged files', () => {
  const good = read('dist', 'buzzer_hit.mp3');
  const cases = [
    { name: 'cut inside the last frame', buf: good.subarray(0, good.length - 100), error: /cut off/ },
    { name: 'stray bytes between frames', buf: Buffer.concat([good.subarray(0, 768), Buffer.from('junk'), good.subarray(768)]), error: /no valid/ },
  ];
  for (const c of cases) assert.throws(() => readMp3(c.buf), c.error, c.name);
  const tagged = Buffer.concat([good, Buffer.from('TAG'), Buffer.alloc(125)]);
  assert.equal(readMp3(tagged).id3v1, true, 'an ID3v1 tag is noticed');
  const info = Buffer.from(good);
  info.write('Info', 4 + 32, 'latin1');
  assert.equal(vbrHeaderOf(info, readMp3(info).frames[0]), 'Info', 'an Info frame is noticed');
});

// ------------------------------------------------------------------ icons

const EMBLEM_BLUE = (r, g, b) => b > 180 && b - r > 100;

function assertEmblem(img, label) {
  const { width, height, channels, pixels } = img;
  assert.equal(channels, 4, `${label}: RGBA`);
  let blue = 0;
  for (let i = 0; i < width * height; i++) {
    assert.equal(pixels[i * 4 + 3], 255, `${label}: pixel ${i} is opaque`);
    if (EMBLEM_BLUE(pixels[i * 4], pixels[i * 4 + 1], pixels[i * 4 + 2])) blue++;
  }
  const corner = [...pixels.subarray(0, 3)];
  assert.deepEqual(corner, [255, 255, 255], `${label}: white background`);
  const share = blue / (width * height);
  assert.ok(share > 0.15 && share < 0.8, `${label}: ${Math.round(share * 100)}% blue emblem pixels`);
}

const PNGS = [
  { file: '32x32.png', size: 32 },
  { file: '128x128.png', size: 128 },
  { file: '128x128@2x.png', size: 256 },
];

for (const p of PNGS) {
  test(`icon ${p.file}: ${p.size}x${p.size} opaque emblem`, () => {
    const img = decodePng(read('shell', 'icons', p.file));
    assert.equal(img.width, p.size);
    assert.equal(img.height, p.size);
    assertEmblem(img, p.file);
  });
}

const CONTAINERS = [
  {
    file: 'icon.icns', read: (buf) => readIcns(buf).map((e) => ({ tag: e.type, data: e.data })),
    expect: [{ tag: 'icp5', size: 32 }, { tag: 'ic07', size: 128 }, { tag: 'ic08', size: 256 }],
  },
  {
    file: 'icon.ico',
    read: (buf) => readIco(buf).map((e) => ({ tag: `${e.width}x${e.height}`, data: e.data, bitCount: e.bitCount })),
    expect: [{ tag: '32x32', size: 32 }, { tag: '128x128', size: 128 }, { tag: '256x256', size: 256 }],
  },
];

for (const c of CONTAINERS) {
  test(`icon ${c.file}: PNG entries that match their sizes`, () => {
    const entries = c.read(read('shell', 'icons', c.file));
    assert.deepEqual(entries.map((e) => e.tag), c.expect.map((e) => e.tag));
    entries.forEach((entry, i) => {
      assert.ok(isPng(entry.data), `${entry.tag} holds a PNG`);
      if (entry.bitCount !== undefined) assert.equal(entry.bitCount, 32);
      const img = decodePng(entry.data);
      assert.equal(img.width, c.expect[i].size);
      assert.equal(img.height, c.expect[i].size);
      assertEmblem(img, `${c.file} ${entry.tag}`);
    });
  });
}

test('window icon: 4,096 RGBA values, opaque, the same image as 32x32.png', () => {
  const text = read('shell', 'core', 'default_icon_rgba.inc').toString('utf8');
  assert.match(text, /^\/\/ .*scripts\/make-icons\.py/);
  const body = text.replace(/\/\/.*$/gm, '');
  const values = body.split(',').map((v) => v.trim()).filter((v) => v !== '');
  assert.equal(values.length, 4096);
  for (const v of values) assert.match(v, /^\d{1,3}$/);
  const bytes = Buffer.from(values.map(Number));
  assert.ok(values.every((v) => Number(v) <= 255), 'every value is a byte');
  const img = { width: 32, height: 32, channels: 4, pixels: bytes };
  assertEmblem(img, 'default_icon_rgba.inc');
  assert.ok(bytes.equals(decodePng(read('shell', 'icons', '32x32.png')).pixels), 'both come from the same drawing');
});

test('png reader: rejects a damaged file', () => {
  const png = Buffer.from(read('shell', 'icons', '32x32.png'));
  png[45] ^= 0xff; // inside the first IDAT chunk
  assert.throws(() => decodePng(png), /CRC/);
});
