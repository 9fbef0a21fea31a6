// Paints a world into a 32-bit pixel buffer (one entry per scene pixel, in the canvas's RGBA
// byte order), which the scene then copies to its canvas at once.
import { ANIM, poseOf } from './anim.js';
import { ANCHOR, FEET, SPRITE, frame } from './sprites.js';

// The standard 8 x 8 ordered-dither matrix.
const BAYER = [
  [0, 32, 8, 40, 2, 34, 10, 42],
  [48, 16, 56, 24, 50, 18, 58, 26],
  [12, 44, 4, 36, 14, 46, 6, 38],
  [60, 28, 52, 20, 62, 30, 54, 22],
  [3, 35, 11, 43, 1, 33, 9, 41],
  [51, 19, 59, 27, 49, 17, 57, 25],
  [15, 47, 7, 39, 13, 45, 5, 37],
  [63, 31, 55, 23, 61, 29, 53, 21],
];
const threshold = (x, y) => (BAYER[y & 7][x & 7] + 0.5) / 64;

const packed = new Map();
// '#RRGGBB' as one pixel of a little-endian RGBA buffer, a signed 32-bit number as an Int32Array
// holds it: the scene paints into one, which keeps every pixel a small integer for the script engine.
export function rgba(hex) {
  let v = packed.get(hex);
  if (v === undefined) {
    const n = parseInt(hex.slice(1), 16);
    v = (0xff << 24) | ((n & 0xff) << 16) | (n & 0xff00) | ((n >> 16) & 0xff);
    packed.set(hex, v);
  }
  return v;
}

const SPRITE_RGBA = Object.fromEntries(Object.entries(SPRITE).map(([k, v]) => [k, rgba(v)]));
const Z_LETTER = [[0, 0], [1, 0], [2, 0], [1, 1], [0, 2], [1, 2], [2, 2]];

// Dithered bands: row y of `rows` rows, spread over the colours.
function band(colours, y, rows, x) {
  const f = (y / Math.max(1, rows)) * (colours.length - 1);
  const i = Math.floor(f);
  const next = f - i > threshold(x, y) ? i + 1 : i;
  return colours[Math.min(colours.length - 1, next)];
}

// What does not move on a beach of this size: the dithered sky with its sun or moon, the sea's
// depth bands (and their lighter swell), the dry sand's grain and where the fades fall. Worked out
// once per layout, so that a frame only copies it and paints what moves.
function backdrop(world) {
  const { w, h, skyH, pal, o } = world;
  const known = world.backdrop;
  if (known && known.w === w && known.h === h) return known;
  const still = new Int32Array(w * h);
  const sea = new Int32Array(w * h);
  const swell = new Int32Array(w * h);
  const covered = new Uint8Array(w * h);
  const sky = pal.sky.map(rgba);
  const seaColours = pal.sea.map(rgba);
  const sand = rgba(pal.sand);
  const sandDark = rgba(pal.sandDark);
  const sandLight = rgba(pal.sandLight);
  const seaRows = Math.max(1, world.shoreY - skyH);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = y * w + x;
      if (y < skyH) {
        still[i] = band(sky, y, skyH, x);
        continue;
      }
      const g = world.grain[i];
      still[i] = g < 40 ? sandDark : g > 225 ? sandLight : sand;
      sea[i] = band(seaColours, y - skyH, seaRows, x);
      swell[i] = seaColours[Math.max(0, seaColours.indexOf(sea[i]) - 1)];
    }
  }

  // The sun (or the moon, a crescent) with its halo, over the sky.
  const night = Boolean(pal.star);
  const dusk = o.time === 'dusk';
  const sx = Math.round(w * o.sun);
  const sy = Math.round(skyH * (dusk ? 0.86 : 0.32));
  const rad = dusk ? 11 : night ? 6 : 8;
  const sun = rgba(pal.sun);
  const halo = rgba(pal.halo);
  for (let y = Math.max(0, sy - rad - 4); y <= sy + rad + 4 && y < skyH; y++) {
    for (let x = Math.max(0, sx - rad - 4); x <= sx + rad + 4 && x < w; x++) {
      const d = Math.hypot(x - sx, y - sy);
      const i = y * w + x;
      if (d <= rad) {
        if (night && Math.hypot(x - (sx + 3), y - (sy - 1)) <= rad) continue;
        still[i] = sun;
        covered[i] = 1;
      } else if (!night && d <= rad + 4 && ((x + y) & 1) === 0) {
        still[i] = halo;
        covered[i] = 1;
      }
    }
  }

  const fades = [];
  const rows = o.fadeRows;
  for (const [colour, bottom] of [[o.fade, true], [o.fadeTop, false]]) {
    if (!colour) continue;
    const cells = [];
    for (let j = 0; j < rows && j < h; j++) {
      const y = bottom ? h - rows + j : j;
      if (y < 0) continue;
      const share = bottom ? (j + 1) / rows : (rows - j) / rows;
      for (let x = 0; x < w; x++) if (share > threshold(x, y)) cells.push(y * w + x);
    }
    fades.push({ colour: rgba(colour), cells: Int32Array.from(cells) });
  }

  world.backdrop = { w, h, still, sea, swell, covered, fades, sunX: sx, colours: colours(pal) };
  return world.backdrop;
}

// A frame's colours as one pixel each; kept with the backdrop, which is laid out once per size.
function colours(pal) {
  const c = {};
  for (const k of ['shallow', 'foam', 'wet', 'cloud', 'cloudShade', 'glint', 'shell', 'foot']) c[k] = rgba(pal[k]);
  return c;
}

// A frame of an animation as cells ready to paint: x from the anchor, y from the feet and the
// colour, in threes. Worked out once per frame of the table.
const readyCells = new WeakMap();
function cellsOf(fr) {
  let cells = readyCells.get(fr);
  if (cells === undefined) {
    const f = frame(poseOf(fr));
    cells = new Int32Array(f.length);
    for (let i = 0; i < f.length; i += 3) {
      cells[i] = f[i] - ANCHOR;
      cells[i + 1] = f[i + 1] - FEET;
      cells[i + 2] = SPRITE_RGBA[f[i + 2]];
    }
    readyCells.set(fr, cells);
  }
  return cells;
}

// Paints a whole frame into `buf` (w x h pixels, Int32Array or Uint32Array). The same world and
// time always give the same pixels.
export function paint(world, buf) {
  const { w, h, skyH, pal, t } = world;
  const put = (x, y, colour) => {
    x = Math.round(x);
    y = Math.round(y);
    if (x >= 0 && x < w && y >= 0 && y < h) buf[y * w + x] = colour;
  };
  const bd = backdrop(world);
  const c = bd.colours;

  // Sky, sun and sand grain as they stand; the stars twinkle, except behind the sun or moon.
  buf.set(bd.still);
  if (pal.star) {
    const star = rgba(pal.star);
    for (const s of world.stars) {
      if (!bd.covered[s.y * w + s.x] && Math.sin(2 * t + 7 * s.s) > -0.3) buf[s.y * w + s.x] = star;
    }
  }
  const sx = bd.sunX;

  // Clouds.
  for (const k of world.clouds) {
    for (const b of k.blobs) {
      const cx = k.x + b.dx;
      const cy = k.y + b.dy;
      if (pal.streaks) {
        for (let x = -b.r * 2; x <= b.r * 2; x++) {
          put(cx + x, cy, c.cloud);
          if (Math.abs(x) < b.r * 2 - 1) put(cx + x, cy + 1, c.cloudShade);
        }
        continue;
      }
      for (let y = -b.r; y <= b.r; y++) {
        for (let x = -b.r; x <= b.r; x++) {
          if (x * x + y * y <= b.r * b.r && cy + y < skyH) put(cx + x, cy + y, y > b.r / 3 ? c.cloudShade : c.cloud);
        }
      }
    }
  }

  // The moving water over the sand, column by column: swell lines, the shallows and the foam,
  // the wet sand the last wave left, and footprints. Rows below the wet sand keep the backdrop.
  const level = world.waterline();
  const waterAt = (x) => (x >= 0 && x < w && x === Math.floor(x) ? level[x] : world.water(x));
  const { sea, swell } = bd;
  const foot = world.foot;
  const prints = world.footActive;
  for (let x = 0; x < w; x++) {
    const wl = Math.round(level[x]);
    const foamTop = Math.sin(0.7 * x + 4 * t) > 0.2;
    const seaEnd = Math.min(wl, h);
    for (let y = skyH; y < seaEnd; y++) {
      const i = y * w + x;
      if (y === wl - 1) buf[i] = foamTop ? c.foam : c.shallow;
      else if ((y === wl - 2 || y === wl - 3) && ((x + y) & 1) === 0) buf[i] = c.shallow;
      else if ((y - skyH) % 5 === 4 && Math.sin(0.25 * x - 1.7 * t + y) > 0.55) buf[i] = swell[i];
      else buf[i] = sea[i];
    }
    if (wl >= skyH && wl < h) buf[wl * w + x] = c.foam;
    const sand = Math.max(skyH, wl + 1);
    const wet = Math.min(h - 1, Math.floor(world.wet[x]));
    for (let y = sand; y <= wet; y++) buf[y * w + x] = c.wet;
    if (prints) {
      for (let y = sand, i = sand * w + x; y < h; y++, i += w) if (foot[i] > 0.3) buf[i] = c.foot;
    }
  }

  // Glints on the water, and a path of them under the sun (moon) except by day.
  for (const g of world.glints) {
    if (g.y < waterAt(g.x) - 1 && Math.sin(3 * t + g.s * 3) > 0.7) put(g.x, g.y, c.glint);
  }
  if (world.o.time !== 'day') {
    for (let y = skyH + 1; y < world.shoreY; y += 2) {
      const x = sx + Math.round(Math.sin(y * 0.9 + t * 2) * 2 + Math.sin(y * 0.3 - t) * 1.5);
      if (Math.sin(t * 3 + y * 1.7) > -0.2 && y < waterAt(x) - 1) put(x, y, c.glint);
    }
  }
  for (const s of world.shells) {
    if (s.y > world.wet[s.x] + 1) {
      put(s.x, s.y, c.shell);
      if (s.two) put(s.x + 1, s.y, c.shell);
    }
  }

  // Fades, under the crabs: on a short beach the bottom fade would swallow them.
  for (const f of bd.fades) {
    const { cells, colour } = f;
    for (let j = 0; j < cells.length; j++) buf[cells[j]] = colour;
  }

  // Crabs, back to front.
  const crabs = [...world.crabs].sort((a, b) => a.y - b.y);
  for (const k of crabs) drawCrab(k, put, c.foot, h);

  // Particles.
  const zc = SPRITE_RGBA.Z;
  for (const p of world.parts) {
    if (p.kind === 'z') {
      for (const [dx, dy] of Z_LETTER) put(p.x + dx, p.y + dy, zc);
    } else if (p.kind === 'spark') {
      if (Math.floor(p.life * 10) % 2 === 0) put(p.x, p.y, rgba(p.colour));
    } else {
      put(p.x, p.y, rgba(p.colour));
    }
  }
}

// One crab at its feet row; `shadow` null draws none.
export function drawCrab(k, put, shadow, h) {
  const a = ANIM[k.anim];
  const fr = a.frames[Math.min(k.f, a.frames.length - 1)];
  const x0 = Math.round(k.x + (fr.dx ?? 0));
  const feet = Math.round(k.y);
  const lift = Math.round(k.alt) - (fr.dy ?? 0);
  const sink = Math.round(k.sink);

  // Shadow: narrower and broken while in the air.
  const half = Math.max(3, 14 - Math.round(k.alt / 8));
  if (shadow !== null && k.mode !== 'wash') {
    for (let i = -half; i <= half; i++) {
      if (k.alt > 1 && i & 1) continue;
      put(x0 + i - 3 * k.dir, feet + 1, shadow);
    }
  }

  const cells = cellsOf(fr);
  const base = feet - lift + sink;
  for (let i = 0; i < cells.length; i += 3) {
    const sx = cells[i];
    const y = base + cells[i + 1];
    if (sink > 0 && y > feet) continue;
    if (y >= h) continue;
    put(k.dir === 1 ? x0 + sx : x0 - sx - 1, y, cells[i + 2]);
  }
}

// The smallest rectangle [x, y, width, height] that holds every pixel where `next` differs from
// `shown` (both w x h), or null when none does. The web engine repaints at least the bounding box of
// what a frame copies to a canvas, whatever is copied, so one copy of this box is the least it can
// be asked to repaint; a frame of the beach changes a few hundred pixels.
export function changedBounds(next, shown, w, h) {
  let top = 0;
  while (top < h && rowSame(next, shown, top * w, w)) top++;
  if (top === h) return null;
  let bottom = h - 1;
  while (rowSame(next, shown, bottom * w, w)) bottom--;
  let left = w;
  let right = -1;
  for (let y = top; y <= bottom; y++) {
    const row = y * w;
    for (let x = 0; x < left; x++) {
      if (next[row + x] !== shown[row + x]) {
        left = x;
        break;
      }
    }
    for (let x = w - 1; x > right; x--) {
      if (next[row + x] !== shown[row + x]) {
        right = x;
        break;
      }
    }
  }
  return [left, top, right - left + 1, bottom - top + 1];
}

function rowSame(next, shown, from, w) {
  for (let i = from, end = from + w; i < end; i++) if (next[i] !== shown[i]) return false;
  return true;
}
