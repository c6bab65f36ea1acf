// A PNG of the X display or of one window, for screenshots the WebDriver snapshot cannot take here
// (WebKitWebDriver's snapshot never answers while the shell runs without compositing).
// Reads `xwd` (ZPixmap, 24/32 bits per pixel) and writes the pixels as an RGB PNG.
import { execFileSync } from 'node:child_process';
import { deflateSync } from 'node:zlib';

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
const crc32 = (buf) => {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
};
const chunk = (type, data) => {
  const out = Buffer.alloc(12 + data.length);
  out.writeUInt32BE(data.length, 0);
  out.write(type, 4, 'latin1');
  data.copy(out, 8);
  out.writeUInt32BE(crc32(out.subarray(4, 8 + data.length)), 8 + data.length);
  return out;
};
const shift = (mask) => { let s = 0; while (mask && !(mask & 1)) { mask >>>= 1; s++; } return s; };

export function screenshotDisplay(display = process.env.DISPLAY, window = null) {
  const target = window === null ? ['-root'] : ['-id', String(window)];
  const xwd = execFileSync('xwd', [...target, '-silent', '-display', display], { maxBuffer: 64 << 20 });
  const field = (i) => xwd.readUInt32BE(i * 4);
  const [headerSize, width, height, byteOrder, bitsPerPixel, bytesPerLine] = [field(0), field(4), field(5), field(7), field(11), field(12)];
  const [redMask, greenMask, blueMask, ncolors] = [field(14), field(15), field(16), field(19)];
  if (bitsPerPixel !== 32 && bitsPerPixel !== 24) throw new Error(`xwd: ${bitsPerPixel} bits per pixel not supported`);
  const pixels = xwd.subarray(headerSize + ncolors * 12);
  const bytes = bitsPerPixel / 8;
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    const row = y * (width * 3 + 1);
    for (let x = 0; x < width; x++) {
      const at = y * bytesPerLine + x * bytes;
      const value = bytes === 4
        ? (byteOrder === 0 ? pixels.readUInt32LE(at) : pixels.readUInt32BE(at))
        : (byteOrder === 0 ? pixels.readUIntLE(at, 3) : pixels.readUIntBE(at, 3));
      raw[row + 1 + x * 3] = (value & redMask) >>> shift(redMask);
      raw[row + 2 + x * 3] = (value & greenMask) >>> shift(greenMask);
      raw[row + 3 + x * 3] = (value & blueMask) >>> shift(blueMask);
    }
  }
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}
