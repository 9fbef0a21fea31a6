// The beach on a page: a world painted into a canvas, with name labels over the crabs, pointer
// interaction, a frame loop capped at 24 steps a second that rests while the scene is out of view.
import { ANIM } from './anim.js';
import { changedBounds, paint } from './draw.js';
import { initialCrabs, readOptions } from './options.js';
import { World } from './world.js';

const STEP = 1 / 24;
const MAX_FRAME = 0.1;
const HINT = 'click sand: create · click crab: sleep / wake · drag: fork · drag into the sea: delete';

const reducedMotion = () =>
  typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

class BeachScene extends World {
  constructor(el, options = {}) {
    const dataset = el.dataset ?? {};
    const o = readOptions(dataset, options);
    super(o);
    this.el = el;
    if (getComputedStyle(el).position === 'static') el.style.position = 'relative';
    el.style.overflow = 'hidden';

    const canvas = document.createElement('canvas');
    Object.assign(canvas.style, { position: 'absolute', left: '0', top: '0', imageRendering: 'pixelated', touchAction: 'none' });
    canvas.setAttribute('aria-hidden', 'true');
    el.insertBefore(canvas, el.firstChild);
    this.canvas = canvas;
    // Whole frames are written with putImageData and nothing else is drawn: a canvas kept in
    // memory measured cheaper for that than one on the graphics device.
    this.ctx = canvas.getContext('2d', { willReadFrequently: true });
    this.ctx.imageSmoothingEnabled = false;

    const layer = document.createElement('div');
    Object.assign(layer.style, { position: 'absolute', inset: '0', pointerEvents: 'none' });
    el.appendChild(layer);
    this.layer = layer;

    if (o.hint && o.interactive) {
      const hint = document.createElement('div');
      hint.className = 'sf-scene-hint';
      hint.textContent = HINT;
      el.appendChild(hint);
    }

    this.reduced = reducedMotion();
    // With reduced motion or `still` the scene is a picture, painted again only when it changes.
    this.animated = !o.still && !this.reduced;
    this.visible = true;
    this.raf = 0;
    this.timer = 0;
    this.acc = 0;
    this.last = 0;
    this.dead = false;

    this.resize();
    if (typeof ResizeObserver === 'function') {
      this.sizes = new ResizeObserver(() => this.resize());
      this.sizes.observe(el);
    }

    const n = initialCrabs(o, dataset, options);
    for (let i = 0; i < n; i++) {
      const x = ((i + 0.5 + (this.rnd() - 0.5) * 0.4) * this.w) / n;
      const c = this.add(x, this.sandY(), 'idle', o.names?.[i]);
      if (!c) break;
      this.anim(c, 'idle');
      if (o.asleep) {
        c.mode = 'sleep';
        c.z = this.rnd() * 1.2;
        this.anim(c, 'sleep');
      }
    }
    if (o.interactive) this.bind();
    this.step(0.016);
    this.draw();
    if (this.animated) this.loop();

    if (typeof IntersectionObserver === 'function') {
      this.views = new IntersectionObserver((entries) => {
        this.visible = entries[entries.length - 1].isIntersecting;
        if (this.visible && this.animated) this.loop();
      });
      this.views.observe(el);
    }
  }

  resize() {
    const box = this.el.getBoundingClientRect();
    // A hidden element has no box: the beach keeps its size (and its crabs their places) until it shows.
    if ((box.width === 0 || box.height === 0) && this.w > 0) return;
    const px = this.o.px;
    const w = Math.max(40, Math.ceil(box.width / px));
    const h = Math.max(30, Math.ceil(box.height / px));
    if (w === this.w && h === this.h) return;
    this.layout(w, h);
    this.canvas.width = w;
    this.canvas.height = h;
    this.canvas.style.width = `${w * px}px`;
    this.canvas.style.height = `${h * px}px`;
    this.image = this.ctx.createImageData(w, h);
    this.buf = new Int32Array(this.image.data.buffer);
    // What the canvas shows now; none yet, so the first frame is copied whole.
    this.shown = null;
    if (!this.animated) this.picture();
  }

  loop() {
    if (this.raf || this.timer || this.dead) return;
    this.last = performance.now();
    const tick = (now) => {
      this.raf = 0;
      if (this.dead || !this.visible) return;
      this.acc += Math.min(MAX_FRAME, Math.max(0, (now - this.last) / 1000));
      this.last = now;
      if (this.acc >= STEP) {
        this.step(this.acc);
        this.draw();
        this.acc = 0;
      }
      // The display's frames in between would only add up time, and each one wakes the page and
      // its renderer: the next frame is asked for once the next step is due.
      this.timer = setTimeout(() => {
        this.timer = 0;
        if (!this.dead && this.visible) this.raf = requestAnimationFrame(tick);
      }, (STEP - this.acc) * 1000);
    };
    this.raf = requestAnimationFrame(tick);
  }

  step(dt) {
    super.step(dt);
    this.placeLabels();
  }

  draw() {
    if (!this.buf) return;
    paint(this, this.buf);
    if (this.shown === null) {
      this.ctx.putImageData(this.image, 0, 0);
      this.shown = this.buf.slice();
      return;
    }
    const changed = changedBounds(this.buf, this.shown, this.w, this.h);
    if (changed === null) return;
    const [x, y, w, h] = changed;
    this.ctx.putImageData(this.image, 0, 0, x, y, w, h);
    this.shown.set(this.buf);
  }

  sync(list) {
    if (this.animated) return super.sync(list);
    // A picture cannot show crabs dropping in or walking away: it shows the list as it is now.
    this.synced = true;
    const names = new Set(list.map((e) => e.name));
    for (const c of [...this.crabs]) if (!names.has(c.name)) this.remove(c);
    const out = [];
    for (const e of list) {
      const c = this.find(e.name) ?? this.create({ name: e.name, data: e.data, instant: true });
      if (!c) continue;
      if (e.data !== undefined) c.data = e.data;
      this.set(c, e.state);
      this.settle(c);
      out.push(c);
    }
    this.picture();
    return out;
  }

  // Plays a one-shot animation to its end and lets the crab take its mode's resting pose.
  settle(c) {
    const a = ANIM[c.anim];
    if (!a.loop) {
      c.f = a.frames.length - 1;
      c.done = true;
    }
    this.think(c, 0);
  }

  picture() {
    this.placeLabels();
    this.draw();
  }

  label(c) {
    if (!this.o.labels || !this.layer) return;
    if (!c.tag) {
      c.tag = document.createElement('div');
      c.tag.className = 'sf-scene-tag';
      this.layer.appendChild(c.tag);
      c.tagAt = undefined;
    }
    // Names come from outside (the service): text, never markup. A long one ends in "…" on the
    // beach, whole in the tooltip.
    const name = document.createElement('span');
    name.className = 'sf-scene-tag__name';
    name.textContent = c.name;
    c.tag.textContent = '';
    c.tag.appendChild(name);
    c.tag.title = c.name;
    c.tagWidth = undefined;
  }

  unlabel(c) {
    c.tag?.remove();
    c.tag = null;
  }

  placeLabels() {
    const px = this.o.px;
    const width = this.w * px;
    for (const c of this.crabs) {
      if (!c.tag) continue;
      const state = this.state(c);
      if (c.tag.dataset.state !== state || c.tagWidth === undefined) {
        c.tag.dataset.state = state;
        // Measured only when the text changes, so placing labels never forces a layout per frame.
        c.tagWidth = c.tag.offsetWidth;
      }
      // A label near either edge is kept whole inside the scene.
      const half = c.tagWidth / 2;
      const x = Math.max(half, Math.min(width - half, (c.x - 5 * c.dir) * px));
      const y = (c.y - 27 - c.alt) * px;
      const at = `translate(${x}px, ${y}px) translate(-50%, -100%)`;
      // A crab standing still leaves its label's style alone, so the page has nothing to restyle.
      if (c.tagAt !== at) {
        c.tag.style.transform = at;
        c.tagAt = at;
      }
    }
  }

  destroy() {
    this.dead = true;
    if (this.raf) cancelAnimationFrame(this.raf);
    this.raf = 0;
    clearTimeout(this.timer);
    this.timer = 0;
    this.sizes?.disconnect();
    this.views?.disconnect();
  }

  // --- pointer --------------------------------------------------------------------------------

  at(e) {
    const box = this.el.getBoundingClientRect();
    return { x: (e.clientX - box.left) / this.o.px, y: (e.clientY - box.top) / this.o.px };
  }

  hit(p) {
    const order = [...this.crabs].sort((a, b) => b.y - a.y);
    return (
      order.find(
        (c) =>
          c.mode !== 'drop' &&
          c.mode !== 'wash' &&
          p.x >= c.x - 18 &&
          p.x <= c.x + 18 &&
          p.y >= c.y - 24 - c.alt &&
          p.y <= c.y + 2,
      ) ?? null
    );
  }

  bind() {
    this.el.style.cursor = 'pointer';
    let press = null;
    this.el.addEventListener('pointerdown', (e) => {
      const p = this.at(e);
      const c = this.hit(p);
      if (c) {
        press = { c, from: p, home: { x: c.x, y: c.y }, dragging: false };
        this.el.setPointerCapture?.(e.pointerId);
      } else if (p.y > this.shoreY + 22) {
        this.create(p.x, Math.min(this.h - 3, p.y), {});
      }
    });
    this.el.addEventListener('pointermove', (e) => {
      if (!press) return;
      const p = this.at(e);
      const { c } = press;
      if (!press.dragging && Math.hypot(p.x - press.from.x, p.y - press.from.y) * this.o.px > 4) {
        press.dragging = true;
        c.mode = 'drag';
        c.alt = 10;
        this.anim(c, 'dangle');
      }
      if (press.dragging) {
        c.x = p.x;
        c.y = p.y + 14;
      }
    });
    const release = () => {
      if (!press) return;
      const { c, home, dragging } = press;
      press = null;
      if (!dragging) {
        if (['sleep', 'stopped', 'rest'].includes(c.mode)) this.wake(c);
        else this.sleep(c);
        return;
      }
      c.alt = 0;
      if (c.y - this.water(c.x) < 10) {
        c.mode = 'wash';
        c.sink = 0;
        this.anim(c, 'hide');
        this.emit('delete-start', c);
        return;
      }
      const to = { x: c.x, y: Math.min(this.h - 3, c.y) };
      c.x = home.x;
      c.y = home.y;
      c.mode = 'idle';
      c.wait = 1;
      this.anim(c, 'idle');
      this.fork(c, to.x, to.y);
    };
    this.el.addEventListener('pointerup', release);
    this.el.addEventListener('pointercancel', release);
  }
}

// Callable with or without `new`.
export function Scene(el, options) {
  return new BeachScene(el, options);
}
Scene.prototype = BeachScene.prototype;
