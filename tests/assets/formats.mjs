// Small readers for the file formats of the built-in assets: MP3 frame headers and ID3
// tags, PNG, ICNS and ICO. They check structure strictly and throw on anything malformed.
import zlib from 'node:zlib';

// ---------------------------------------------------------------- MP3

const MPEG1_LAYER3_KBPS = [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320];
const MPEG1_RATES = [44100, 48000, 32000];
const MODES = ['stereo', 'joint', 'dual', 'mono'];

/** Decodes the 4-byte header at `at`, or returns null if it is no MPEG audio frame header. */
export function frameHeader(buf, at) {
  if (at + 4 > buf.length || buf[at] !== 0xff || (buf[at + 1] & 0xe0) !== 0xe0) return null;
  const b1 = buf[at + 1], b2 = buf[at + 2], b3 = buf[at + 3];
  const header = {
    mpeg1: ((b1 >> 3) & 3) === 3,
    layer3: ((b1 >> 1) & 3) === 1,
    crc: (b1 & 1) === 0,
    bitrateIndex: b2 >> 4,
    rateIndex: (b2 >> 2) & 3,
    padding: (b2 >> 1) & 1,
    mode: MODES[b3 >> 6],
    midSide: ((b3 >> 5) & 1) === 1,
    intensity: ((b3 >> 4) & 1) === 1,
  };
  if (!header.mpeg1 || !header.layer3) return { ...header, length: 0 };
  header.kbps = MPEG1_LAYER3_KBPS[header.bitrateIndex];
  header.rate = MPEG1_RATES[header.rateIndex];
  if (!header.kbps || !header.rate) return { ...header, length: 0 };
  header.length = Math.floor((144 * header.kbps * 1000) / header.rate) + header.padding;
  return header;
}

const syncsafe = (b, at) => (b[at] << 21) | (b[at + 1] << 14) | (b[at + 2] << 7) | b[at + 3];

/** Reads a leading ID3v2 tag: version, flags, total size and its frames (v2.3 and v2.4). */
export function readId3v2(buf) {
  if (buf.length < 10 || buf.toString('latin1', 0, 3) !== 'ID3') return null;
  const version = buf[3];
  const flags = buf[5];
  for (let i = 6; i < 10; i++) if (buf[i] & 0x80) throw new Error('ID3 size is not syncsafe');
  const size = syncsafe(buf, 6);
  const footer = version === 4 && (flags & 0x10) ? 10 : 0;
  const end = 10 + size;
  if (end + footer > buf.length) throw new Error('ID3 tag runs past the end of the file');
  const frames = [];
  let at = 10;
  while (at + 10 <= end && buf[at] !== 0) {
    const id = buf.toString('latin1', at, at + 4);
    if (!/^[A-Z0-9]{4}$/.test(id)) throw new Error(`bad ID3 frame id at ${at}`);
    const frameSize = version === 4 ? syncsafe(buf, at + 4) : buf.readUInt32BE(at + 4);
    const body = buf.subarray(at + 10, at + 10 + frameSize);
    if (at + 10 + frameSize > end) throw new Error(`ID3 frame ${id} runs past the tag`);
    frames.push({ id, flags: buf.readUInt16BE(at + 8), body });
    at += 10 + frameSize;
  }
  for (; at < end; at++) if (buf[at] !== 0) throw new Error('ID3 padding holds data');
  return { version, revision: buf[4], flags, size, totalSize: end + footer, frames };
}

/** Text of an ID3v2 text frame (encodings 0 Latin-1, 1 UTF-16 with BOM, 3 UTF-8). */
export function id3Text(frame) {
  const enc = frame.body[0];
  const raw = frame.body.subarray(1);
  if (enc === 0) return raw.toString('latin1').replace(/\0+$/, '');
  if (enc === 3) return raw.toString('utf8').replace(/\0+$/, '');
  if (enc === 1) return new TextDecoder('utf-16').decode(raw).replace(/\0+$/, '');
  throw new Error(`ID3 text encoding ${enc} not expected here`);
}

/**
 * Splits an MP3 file into its parts: the leading ID3v2 tag, every audio frame, and what
 * follows them. Throws if anything between the tag and the end is not a whole frame,
 * apart from a trailing ID3v1 or APE tag, which are reported.
 */
export function readMp3(buf) {
  const id3v2 = readId3v2(buf);
  let end = buf.length;
  const id3v1 = end >= 128 && buf.toString('latin1', end - 128, end - 125) === 'TAG';
  if (id3v1) end -= 128;
  const ape = end >= 32 && buf.toString('latin1', end - 32, end - 24) === 'APETAGEX';
  if (ape) end -= buf.readUInt32LE(end - 20) + 32; // the size field excludes the header
  const audioStart = id3v2 ? id3v2.totalSize : 0;
  const frames = [];
  for (let at = audioStart; at < end;) {
    const header = frameHeader(buf, at);
    if (!header || !header.length) throw new Error(`no valid MPEG-1 Layer III frame at byte ${at}`);
    if (at + header.length > end) throw new Error(`frame at byte ${at} is cut off`);
    frames.push({ offset: at, ...header });
    at += header.length;
  }
  return { id3v2, id3v1, ape, audioStart, frames };
}

/** The tag word of a Xing/Info or VBRI header frame, if the frame is one. */
export function vbrHeaderOf(buf, frame) {
  const sideInfo = frame.mode === 'mono' ? 17 : 32;
  for (const at of [frame.offset + 4 + sideInfo, frame.offset + 36]) {
    const word = buf.toString('latin1', at, at + 4);
    if (word === 'Xing' || word === 'Info' || word === 'VBRI') return word;
  }
  return null;
}

// ---------------------------------------------------------------- PNG

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

export const isPng = (buf) => buf.subarray(0, 8).equals(PNG_SIGNATURE);

/** Decodes an 8-bit RGBA or RGB, non-interlaced PNG into { width, height, channels, pixels }. */
export function decodePng(buf) {
  if (!isPng(buf)) throw new Error('not a PNG file');
  let at = 8, ihdr = null, sawEnd = false;
  const idat = [];
  while (at < buf.length) {
    const length = buf.readUInt32BE(at);
    const type = buf.toString('latin1', at + 4, at + 8);
    const data = buf.subarray(at + 8, at + 8 + length);
    if (crc32(buf.subarray(at + 4, at + 8 + length)) !== buf.readUInt32BE(at + 8 + length)) {
      throw new Error(`bad CRC in PNG chunk ${type}`);
    }
    if (type === 'IHDR') ihdr = data;
    if (type === 'IDAT') idat.push(data);
    at += 12 + length;
    if (type === 'IEND') { sawEnd = true; break; }
  }
  if (!ihdr || !sawEnd || at !== buf.length) throw new Error('PNG lacks IHDR or IEND, or has trailing bytes');
  const width = ihdr.readUInt32BE(0), height = ihdr.readUInt32BE(4);
  const [depth, colourType, , , interlace] = ihdr.subarray(8, 13);
  if (depth !== 8 || interlace !== 0 || (colourType !== 6 && colourType !== 2)) {
    throw new Error(`unsupported PNG layout: depth ${depth}, colour type ${colourType}, interlace ${interlace}`);
  }
  const channels = colourType === 6 ? 4 : 3;
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  if (raw.length !== height * (stride + 1)) throw new Error('PNG image data has the wrong length');
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const prev = y ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? out[x - channels] : 0, b = prev[x], c = x >= channels ? prev[x - channels] : 0;
      let predicted;
      switch (filter) {
        case 0: predicted = 0; break;
        case 1: predicted = a; break;
        case 2: predicted = b; break;
        case 3: predicted = (a + b) >> 1; break;
        case 4: {
          const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
          break;
        }
        default: throw new Error(`bad PNG filter ${filter}`);
      }
      out[x] = (line[x] + predicted) & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// ---------------------------------------------------------------- icon containers

/** Entries of an ICNS file: [{ type, data }]. */
export function readIcns(buf) {
  if (buf.toString('latin1', 0, 4) !== 'icns') throw new Error('not an ICNS file');
  if (buf.readUInt32BE(4) !== buf.length) throw new Error('ICNS length field does not match the file');
  const entries = [];
  for (let at = 8; at < buf.length;) {
    const length = buf.readUInt32BE(at + 4);
    if (length < 8 || at + length > buf.length) throw new Error(`bad ICNS entry length at ${at}`);
    entries.push({ type: buf.toString('latin1', at, at + 4), data: buf.subarray(at + 8, at + length) });
    at += length;
  }
  return entries;
}

/** Entries of an ICO file: [{ width, height, bitCount, data }]; 0 in the directory means 256. */
export function readIco(buf) {
  if (buf.readUInt16LE(0) !== 0 || buf.readUInt16LE(2) !== 1) throw new Error('not an ICO file');
  const count = buf.readUInt16LE(4);
  return Array.from({ length: count }, (_, i) => {
    const at = 6 + 16 * i;
    const size = buf.readUInt32LE(at + 8), offset = buf.readUInt32LE(at + 12);
    if (offset + size > buf.length || offset < 6 + 16 * count) throw new Error(`ICO entry ${i} points outside the file`);
    return {
      width: buf[at] || 256, height: buf[at + 1] || 256, bitCount: buf.readUInt16LE(at + 6),
      data: buf.subarray(offset, offset + size),
    };
  });
}
