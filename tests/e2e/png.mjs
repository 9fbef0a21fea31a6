// What a screenshot shows, pixel by pixel: the PNG files the window tests get from the driver
// (8 bits a channel, RGB or RGBA, not interlaced), and whether a colour goes all round a rectangle.
import zlib from 'node:zlib';

const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

// The image in `png` (a Buffer): { width, height, at(x, y) → [r, g, b] }.
export function decodePng(png) {
  if (!png.subarray(0, 8).equals(signature)) throw new Error('not a PNG file');
  let header = null;
  const data = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    const type = png.toString('latin1', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      header = { width: body.readUInt32BE(0), height: body.readUInt32BE(4), depth: body[8], colour: body[9], interlace: body[12] };
    } else if (type === 'IDAT') {
      data.push(body);
    } else if (type === 'IEND') {
      break;
    }
    at += 12 + length;
  }
  if (header === null) throw new Error('a PNG file without its header');
  const channels = { 2: 3, 6: 4 }[header.colour];
  if (header.depth !== 8 || channels === undefined || header.interlace !== 0) {
    throw new Error(`a PNG file of a kind not read here: depth ${header.depth}, colour type ${header.colour}, interlace ${header.interlace}`);
  }
  const { width, height } = header;
  const raw = zlib.inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const pixels = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const out = pixels.subarray(y * stride, (y + 1) * stride);
    const above = y > 0 ? pixels.subarray((y - 1) * stride, y * stride) : Buffer.alloc(stride);
    for (let i = 0; i < stride; i += 1) {
      const a = i >= channels ? out[i - channels] : 0;
      const b = above[i];
      const c = i >= channels ? above[i - channels] : 0;
      let predicted;
      if (filter === 0) predicted = 0;
      else if (filter === 1) predicted = a;
      else if (filter === 2) predicted = b;
      else if (filter === 3) predicted = (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      } else throw new Error(`a PNG line with the unknown filter ${filter}`);
      out[i] = (line[i] + predicted) & 0xff;
    }
  }
  return {
    width,
    height,
    at(x, y) {
      const i = y * stride + x * channels;
      return [pixels[i], pixels[i + 1], pixels[i + 2]];
    },
  };
}

// "#FFD23F" or "rgb(255, 210, 63)" as [r, g, b].
export function parseColour(text) {
  const hex = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(text.trim());
  if (hex) return hex.slice(1).map((part) => parseInt(part, 16));
  const rgb = /^rgba?\((\d+),\s*(\d+),\s*(\d+)/.exec(text.trim());
  if (rgb) return rgb.slice(1).map(Number);
  throw new Error(`not a colour: ${text}`);
}

// The sides of `rect` (in the image's pixels: left, top, right, bottom) along which `colour` is not
// painted: each side is looked at across its line at a quarter, half and three quarters of its
// length, within `reach` pixels of it inside and out (where an outline with its offset falls). An
// empty list is a ring whole round the rectangle.
export function ringGaps(image, rect, colour, reach = 6) {
  const near = ([r, g, b]) => Math.abs(r - colour[0]) <= 12 && Math.abs(g - colour[1]) <= 12 && Math.abs(b - colour[2]) <= 12;
  const painted = (x, y) => x >= 0 && y >= 0 && x < image.width && y < image.height && near(image.at(x, y));
  const across = (from, test) => {
    for (let d = -reach; d <= reach; d += 1) if (test(from + d)) return true;
    return false;
  };
  const gaps = [];
  const left = Math.round(rect.left);
  const top = Math.round(rect.top);
  const right = Math.round(rect.right) - 1;
  const bottom = Math.round(rect.bottom) - 1;
  for (const share of [0.25, 0.5, 0.75]) {
    const x = Math.round(left + (right - left) * share);
    const y = Math.round(top + (bottom - top) * share);
    if (!across(top, (at) => painted(x, at))) gaps.push(`top at ${x}`);
    if (!across(bottom, (at) => painted(x, at))) gaps.push(`bottom at ${x}`);
    if (!across(left, (at) => painted(at, y))) gaps.push(`left at ${y}`);
    if (!across(right, (at) => painted(at, y))) gaps.push(`right at ${y}`);
  }
  return gaps;
}
