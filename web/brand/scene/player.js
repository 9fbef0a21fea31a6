// A canvas that plays one animation of the table on its own, for pages that show a single crab.
import { ANIM } from './anim.js';
import { drawCrab, rgba } from './draw.js';
import { own } from './lookup.js';

const W = 36;
const H = 32;
const Z = rgba('#4DF2D9');
const SMOKE = rgba('#8E9BDA');

export function Player(el, name, options = {}) {
  const known = own(ANIM, name) !== undefined;
  const a = known ? ANIM[name] : ANIM.idle;
  const px = +options.px || 4;
  const ground = rgba(options.ground || '#16236E');
  const foot = rgba(options.foot || '#0B1450');
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  Object.assign(canvas.style, { width: `${W * px}px`, height: `${H * px}px`, imageRendering: 'pixelated' });
  canvas.setAttribute('aria-hidden', 'true');
  el.appendChild(canvas);
  const ctx = canvas.getContext('2d');
  const image = ctx.createImageData(W, H);
  const buf = new Uint32Array(image.data.buffer);
  const crab = { x: 18, y: 26, dir: 1, anim: known ? name : 'idle', f: 0, alt: 0, sink: 0, mode: 'idle' };
  const put = (x, y, c) => {
    x = Math.round(x);
    y = Math.round(y);
    if (x >= 0 && x < W && y >= 0 && y < H) buf[y * W + x] = c;
  };
  let t = 0;

  function draw() {
    buf.fill(0);
    for (let y = H - 5; y < H; y++) for (let x = 0; x < W; x++) buf[y * W + x] = ground;
    for (let x = 0; x < W; x++) buf[25 * W + x] = foot;
    drawCrab(crab, put, null, H);
    const phase = t % 1.2;
    if (crab.anim === 'sleep') {
      const y = 6 - Math.floor(phase * 4);
      for (const [dx, dy] of [[0, 0], [1, 0], [2, 0], [1, 1], [0, 2], [1, 2], [2, 2]]) put(24 + dx, y + dy, Z);
    }
    if (crab.anim === 'failed' && phase < 0.8) {
      for (let i = 0; i < 3; i++) put(20 + i * 3, 8 - Math.floor(phase * 8) - i, SMOKE);
    }
    ctx.putImageData(image, 0, 0);
  }

  let raf = 0;
  let last = 0;
  let acc = 0;
  const still = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
  function tick(now) {
    const dt = Math.min(0.1, (now - last) / 1000);
    last = now;
    t += dt;
    acc += dt;
    const rate = 1 / a.fps;
    while (acc >= rate) {
      acc -= rate;
      if (crab.f < a.frames.length - 1) crab.f++;
      else if (a.loop || !options.hold) crab.f = 0;
    }
    draw();
    raf = requestAnimationFrame(tick);
  }
  draw();
  if (!still) {
    last = performance.now();
    raf = requestAnimationFrame(tick);
  }
  return {
    stop() {
      if (raf) cancelAnimationFrame(raf);
      raf = 0;
    },
    canvas,
  };
}
