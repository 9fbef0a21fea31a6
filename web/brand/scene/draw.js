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
// '#RRGGBB' as one pixel of a little-endian RGBA buffer.
export function rgba(hex) {
  let v = packed.get(hex);
  if (v === undefined) {
    const n = parseInt(hex.slice(1), 16);
    v = ((0xff << 24) | ((n & 0xff) << 16) | (n & 0xff00) | ((n >> 16) & 0xff)) >>> 0;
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
  const still = new Uint32Array(w * h);
  const sea = new Uint32Array(w * h);
  const swell = new Uint32Array(w * h);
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

  world.backdrop = { w, h, still, sea, swell, covered, fades, sunX: sx };
  return world.backdrop;
}

export function paint(world, buf) {
  const { w, h, skyH, pal, t } = world;
  const put = (x, y, c) => {
    x = Math.round(x);
    y = Math.round(y);
    if (x >= 0 && x < w && y >= 0 && y < h) buf[y * w + x] = c;
  };
  const c = Object.fromEntries(
    ['shallow', 'foam', 'wet', 'cloud', 'cloudShade', 'glint', 'shell', 'foot'].map((k) => [k, rgba(pal[k])]),
  );
  const bd = backdrop(world);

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
  // the wet sand the last wave left, and footprints.
  const prints = world.footActive;
  for (let x = 0; x < w; x++) {
    const wl = Math.round(world.water(x));
    const wet = world.wet[x];
    const foamTop = Math.sin(0.7 * x + 4 * t) > 0.2;
    for (let y = skyH; y < h; y++) {
      const i = y * w + x;
      if (y < wl) {
        let px = bd.sea[i];
        if ((y - skyH) % 5 === 4 && Math.sin(0.25 * x - 1.7 * t + y) > 0.55) px = bd.swell[i];
        if (y === wl - 1) px = foamTop ? c.foam : c.shallow;
        else if ((y === wl - 2 || y === wl - 3) && ((x + y) & 1) === 0) px = c.shallow;
        buf[i] = px;
      } else if (y === wl) {
        buf[i] = c.foam;
      } else {
        if (y <= wet) buf[i] = c.wet;
        if (prints && world.foot[i] > 0.3) buf[i] = c.foot;
      }
    }
  }

  // Glints on the water, and a path of them under the sun (moon) except by day.
  for (const g of world.glints) {
    if (g.y < world.water(g.x) - 1 && Math.sin(3 * t + g.s * 3) > 0.7) put(g.x, g.y, c.glint);
  }
  if (world.o.time !== 'day') {
    for (let y = skyH + 1; y < world.shoreY; y += 2) {
      const x = sx + Math.round(Math.sin(y * 0.9 + t * 2) * 2 + Math.sin(y * 0.3 - t) * 1.5);
      if (Math.sin(t * 3 + y * 1.7) > -0.2 && y < world.water(x) - 1) put(x, y, c.glint);
    }
  }
  for (const s of world.shells) {
    if (s.y > world.wet[s.x] + 1) {
      put(s.x, s.y, c.shell);
      if (s.two) put(s.x + 1, s.y, c.shell);
    }
  }

  // Fades, under the crabs: on a short beach the bottom fade would swallow them.
  for (const f of bd.fades) for (const i of f.cells) buf[i] = f.colour;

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
  for (let i = -half; i <= half; i++) {
    if (k.alt > 1 && i & 1) continue;
    if (shadow !== null && k.mode !== 'wash') put(x0 + i - 3 * k.dir, feet + 1, shadow);
  }

  const cells = frame(poseOf(fr));
  for (let i = 0; i < cells.length; i += 3) {
    const sx = cells[i] - ANCHOR;
    const y = feet + (cells[i + 1] - FEET) - lift + sink;
    if (sink > 0 && y > feet) continue;
    if (y >= h) continue;
    put(x0 + (k.dir === 1 ? sx : -sx - 1), y, SPRITE_RGBA[cells[i + 2]]);
  }
}

// Where `next` differs from `shown` (both w x h), as rectangles [x, y, width, height] to copy to
// the canvas: the frame is cut into tiles of tw x th pixels and the changed tiles of each row of
// tiles are joined into runs. A frame of the beach changes a few hundred scattered pixels, and the
// web engine repaints (and the display composites) only what was copied, so copying the runs costs
// far less than copying the whole frame.
export function changedRects(next, shown, w, h, tw = 16, th = 8) {
  const rects = [];
  for (let ty = 0; ty < h; ty += th) {
    const rows = Math.min(th, h - ty);
    let start = -1;
    for (let tx = 0; tx < w; tx += tw) {
      const cols = Math.min(tw, w - tx);
      let changed = false;
      for (let y = ty; y < ty + rows && !changed; y++) {
        for (let i = y * w + tx, end = i + cols; i < end; i++) {
          if (next[i] !== shown[i]) {
            changed = true;
            break;
          }
        }
      }
      if (changed && start < 0) start = tx;
      if (!changed && start >= 0) {
        rects.push([start, ty, tx - start, rows]);
        start = -1;
      }
    }
    if (start >= 0) rects.push([start, ty, w - start, rows]);
  }
  return rects;
}
