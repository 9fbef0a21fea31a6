// The beach without its canvas: the layout, the water, the crabs and what they do. Everything here
// is plain data and arithmetic, so it runs (and is tested) without a page.
import { ANIM } from './anim.js';
import { own } from './lookup.js';
import { palette } from './palettes.js';
import { mulberry32 } from './random.js';

const NAMES = ['box-7a2', 'box-c1f', 'box-90e', 'box-4bd', 'box-e33', 'box-a08', 'box-51c', 'box-d6f', 'box-2e9', 'box-b47', 'box-f15', 'box-38a'];

const WORDS = {
  drop: 'creating',
  peek: 'starting',
  idle: 'running',
  walk: 'running',
  flee: 'running',
  hide: 'running',
  emerge: 'running',
  drag: 'running',
  snap: 'snapshotting',
  sleep: 'sleeping',
  stopped: 'stopped',
  rest: 'resting',
  fail: 'failed',
  leave: 'deleting',
  wash: 'deleting',
  move: 'moving',
  queued: 'queued',
  offline: 'offline',
};

const HOLDING = ['creating', 'starting', 'restoring'];
// The state words that are one action of a crab.
const ACTIONS = {
  sleeping: 'sleep',
  stopped: 'stop',
  resting: 'rest',
  failed: 'fail',
  queued: 'queue',
  offline: 'offline',
  moving: 'move',
  snapshotting: 'snapshot',
  deleting: 'del',
};
const SMOKE = '#8E9BDA';
const WHITE = '#FFFFFF';

export class World {
  constructor(o) {
    this.o = o;
    this.pal = palette(o.time);
    this.rnd = mulberry32(o.seed);
    this.crabs = [];
    this.parts = [];
    this.t = 0;
    this.listeners = [];
    this.nextId = 1;
    this.w = 0;
    this.h = 0;
    this.line = new Float64Array(0);
    this.lineAt = NaN;
    this.synced = false;
    // A scene that steps; a picture (`still`) is painted once and keeps no particles.
    this.animated = !o.still;
  }

  // The beach laid out for w x h scene pixels; the same seed always gives the same beach.
  layout(w, h) {
    this.w = w;
    this.h = h;
    this.skyH = Math.round(h * this.o.sky);
    this.shoreY = Math.round(h * this.o.shore);
    const r = mulberry32(this.o.seed * 31);
    this.grain = new Uint8Array(w * h);
    for (let i = 0; i < this.grain.length; i++) this.grain[i] = Math.floor(r() * 256);
    this.stars = Array.from({ length: Math.floor((w * this.skyH) / 140) }, () => ({
      x: Math.floor(r() * w),
      y: Math.floor(r() * this.skyH),
      s: r() * 6,
    }));
    this.clouds = Array.from({ length: this.o.clouds }, () => this.mkCloud(r));
    this.glints = Array.from({ length: Math.floor((w * (this.shoreY - this.skyH)) / 40) }, () => ({
      x: Math.floor(r() * w),
      y: this.skyH + 1 + Math.floor(r() * Math.max(1, this.shoreY - this.skyH - 1)),
      s: r() * 6,
    }));
    this.shells = Array.from({ length: Math.floor(w / 30) }, () => ({
      x: Math.floor(r() * w),
      y: this.shoreY + 10 + Math.floor(r() * Math.max(1, h - this.shoreY - 10)),
      two: r() < 0.5,
    }));
    this.foot = new Float32Array(w * h);
    this.footActive = false;
    this.wet = new Float32Array(w).fill(this.shoreY);
    this.backdrop = null;
    this.line = new Float64Array(w);
    this.lineAt = NaN;
    for (const c of this.crabs) this.keepInside(c);
  }

  mkCloud(r) {
    const blobs = Array.from({ length: 3 + Math.floor(r() * 3) }, (_, i) => ({
      dx: i * 5 + Math.floor(r() * 4),
      dy: Math.floor(r() * 3) - 1,
      r: 2 + Math.floor(r() * 3),
    }));
    return {
      x: r() * (this.w + 60) - 30,
      y: 2 + Math.floor(r() * Math.max(1, this.skyH * 0.6)),
      speed: 0.6 + r() * 1.2,
      blobs,
    };
  }

  // The lowest row wins over the shore: on a short beach the crabs still stand in view.
  keepInside(c) {
    c.x = Math.min(c.x, this.w - 10);
    c.y = Math.min(this.h - 2, Math.max(this.shoreY + 26, c.y));
  }

  // The row the water reaches in column x.
  water(x) {
    const T = this.t * this.o.tide;
    const p = 0.55 * T;
    return (
      this.shoreY +
      7 * (0.5 + 0.5 * Math.sin(p)) +
      2.2 * Math.sin(0.07 * x + 1.3 * p) +
      1.2 * Math.sin(0.19 * x - 1.1 * T) +
      0.8 * Math.sin(0.031 * x + 0.4 * T)
    );
  }

  // The row the water reaches in every column now, worked out once per time step.
  waterline() {
    if (this.lineAt !== this.t) {
      for (let x = 0; x < this.w; x++) this.line[x] = this.water(x);
      this.lineAt = this.t;
    }
    return this.line;
  }

  sandX() {
    return 22 + this.rnd() * Math.max(10, this.w - 44);
  }

  sandY() {
    const top = this.shoreY + 30;
    const fade = this.o.fade ? Math.round(this.o.fadeRows * 0.75) : 0;
    const bottom = Math.max(top, this.h - 3 - fade);
    return Math.round(top + this.rnd() * (bottom - top));
  }

  // Where a new crab goes: the farthest of 12 tries from every crab.
  free() {
    let best = null;
    let far = -1;
    for (let i = 0; i < 12; i++) {
      const x = this.sandX();
      const y = this.sandY();
      let near = Infinity;
      for (const c of this.crabs) near = Math.min(near, Math.hypot((c.x - x) / 40, (c.y - y) / 12));
      if (near > far) {
        far = near;
        best = { x, y };
      }
    }
    return best;
  }

  // Where a crab walks: the farthest of 8 tries near it from the other crabs.
  spot(c, nearShore = false) {
    let best = null;
    let far = -1;
    for (let i = 0; i < 8; i++) {
      const x = Math.max(18, Math.min(this.w - 18, c.x + (this.rnd() * 2 - 1) * 70));
      const y = nearShore ? this.shoreY + 24 + Math.round(this.rnd() * 4) : this.sandY();
      let near = Infinity;
      for (const o of this.crabs) if (o !== c) near = Math.min(near, Math.hypot((o.x - x) / 40, (o.y - y) / 10));
      if (near > far) {
        far = near;
        best = { x, y };
      }
    }
    return best;
  }

  // --- crabs --------------------------------------------------------------------------------

  add(x, y, mode, name, data) {
    if (this.crabs.length >= this.o.max) return null;
    const id = this.nextId++;
    const c = {
      id,
      x,
      y,
      dir: this.rnd() < 0.5 ? -1 : 1,
      mode,
      anim: 'idle',
      f: 0,
      ft: 0,
      done: false,
      wait: 0.5 + this.rnd() * 2,
      hold: 0,
      waveT: 0,
      z: 0,
      alt: 0,
      vy: 0,
      name: name ?? NAMES[(id - 1) % NAMES.length],
      data,
      want: null,
      word: null,
      tx: x,
      ty: y,
      sink: 0,
      tag: null,
    };
    this.keepInside(c);
    this.crabs.push(c);
    this.label(c);
    return c;
  }

  // Hooks of the page: a crab got or lost its label. The bare world has none.
  label() {}
  unlabel() {}

  remove(c) {
    const i = this.crabs.indexOf(c);
    if (i >= 0) this.crabs.splice(i, 1);
    this.parts = this.parts.filter((p) => p.of !== c);
    this.unlabel(c);
  }

  anim(c, name) {
    if (c.anim === name) return;
    c.anim = name;
    c.f = 0;
    c.ft = 0;
    c.done = false;
  }

  find(name) {
    return this.crabs.find((c) => c.name === name) ?? null;
  }

  crab(c) {
    return typeof c === 'string' ? this.find(c) : c;
  }

  state(c) {
    if (c.mode === 'hold') return c.word;
    return own(WORDS, c.mode, 'running');
  }

  on(fn) {
    this.listeners.push(fn);
  }

  emit(event, c) {
    if (this.listeners.length === 0) return;
    const by = {};
    for (const k of this.crabs) {
      const w = this.state(k);
      by[w] = (by[w] ?? 0) + 1;
    }
    const counts = { running: by.running ?? 0, sleeping: by.sleeping ?? 0, total: this.crabs.length, by };
    for (const fn of this.listeners) fn(event, c, counts);
  }

  // A particle lives only while the scene steps, and only as long as the crab that threw it
  // (`of`, null for the beach's own); a picture, which never steps, throws none.
  toss(of, p) {
    if (!this.animated) return;
    p.of = of;
    this.parts.push(p);
  }

  burst(c, x, y, n, colour, speed, kind = 'dot') {
    for (let i = 0; i < n; i++) {
      const a = (i / n) * Math.PI * 2;
      this.toss(c, { x, y, vx: Math.cos(a) * speed, vy: Math.sin(a) * speed, g: 0, life: 0.6, kind, colour });
    }
  }

  // create(x, y, {name, data}) or create({name, data, instant})
  create(x, y, opts) {
    if (typeof x === 'object' && x !== null) {
      opts = x;
      x = undefined;
    }
    opts = opts ?? {};
    const at = x === undefined ? this.free() : { x, y };
    const c = this.add(at.x, at.y, opts.instant ? 'idle' : 'drop', opts.name, opts.data);
    if (!c) return null;
    if (opts.instant) {
      this.anim(c, 'idle');
    } else {
      c.alt = 70 + this.rnd() * 20;
      c.vy = 0;
      this.anim(c, 'stopped');
      this.emit('create', c);
    }
    return c;
  }

  move(c, x, y) {
    c = this.crab(c);
    if (!c) return;
    const to = x === undefined ? this.spot(c) : { x, y };
    c.tx = to.x;
    c.ty = Math.max(this.shoreY + 26, to.y);
    c.mode = 'move';
    this.anim(c, 'moving');
    this.emit('move', c);
  }

  queue(c) {
    this.into(c, 'queued', 'queue');
  }

  stop(c) {
    this.into(c, 'stopped', 'stop');
  }

  // Modes that begin by hiding in the box.
  into(c, mode, event) {
    c = this.crab(c);
    if (!c) return;
    c.mode = mode;
    this.anim(c, 'hide');
    this.emit(event, c);
  }

  sleep(c) {
    c = this.crab(c);
    if (!c) return;
    c.mode = 'sleep';
    c.z = 0.3;
    this.anim(c, 'hide');
    this.emit('sleep', c);
  }

  // wake, start and online all bring the crab out of its box.
  peekOut(c, event) {
    c = this.crab(c);
    if (!c) return;
    c.mode = 'peek';
    c.sink = 0;
    this.anim(c, 'peek');
    this.emit(event, c);
  }

  wake(c) {
    this.peekOut(c, 'wake');
  }

  start(c) {
    this.peekOut(c, 'start');
  }

  online(c) {
    this.peekOut(c, 'online');
  }

  rest(c) {
    this.plain(c, 'rest', 'rest', 'rest');
  }

  offline(c) {
    this.plain(c, 'offline', 'offline', 'offline');
  }

  fail(c) {
    c = this.crab(c);
    if (!c) return;
    this.plain(c, 'fail', 'failed', 'fail');
    c.z = 0.9;
    this.smoke(c);
  }

  plain(c, mode, anim, event) {
    c = this.crab(c);
    if (!c) return;
    c.mode = mode;
    this.anim(c, anim);
    this.emit(event, c);
  }

  smoke(c) {
    for (let i = 0; i < 3; i++) {
      this.toss(c, { x: c.x + (this.rnd() * 6 - 3), y: c.y - 18, vx: this.rnd() * 4 - 2, vy: -6 - this.rnd() * 4, g: 0, life: 1.2, kind: 'dot', colour: SMOKE });
    }
  }

  snapshot(c) {
    c = this.crab(c);
    if (!c) return;
    c.mode = 'snap';
    c.hold = 0.8;
    this.anim(c, 'snap');
    this.burst(c, c.x, c.y - 12, 16, WHITE, 18);
    this.emit('snapshot', c);
  }

  del(c) {
    c = this.crab(c);
    if (!c) return;
    c.mode = 'leave';
    c.tx = c.x + (this.rnd() * 2 - 1) * 15;
    this.anim(c, 'walk');
    this.emit('delete-start', c);
  }

  fork(c, x, y) {
    c = this.crab(c);
    if (!c) return null;
    const k = this.add(x, y, 'peek');
    if (!k) return null;
    k.dir = c.dir;
    this.anim(k, 'peek');
    this.burst(k, k.x, k.y - 10, 12, WHITE, 24, 'spark');
    this.emit('fork', k);
    return k;
  }

  rename(c, name) {
    c = this.crab(c);
    if (!c) return;
    c.name = name;
    this.label(c);
    this.emit('rename', c);
  }

  set(c, word) {
    c = this.crab(c);
    if (!c || this.state(c) === word) return;
    if (word === 'running') {
      if (c.mode === 'idle') return;
      if (c.mode === 'offline') this.online(c);
      else if (c.mode === 'sleep') this.wake(c);
      else this.start(c);
      return;
    }
    if (HOLDING.includes(word)) {
      c.mode = 'hold';
      c.word = word;
      this.anim(c, 'starting');
      this.emit(word, c);
      return;
    }
    const action = own(ACTIONS, word);
    if (action) this[action](c);
  }

  // Makes the beach match the list: one crab per name, missing names walk into the sea.
  sync(list) {
    const first = !this.synced;
    this.synced = true;
    const names = new Set(list.map((e) => e.name));
    for (const c of [...this.crabs]) {
      if (!names.has(c.name) && c.mode !== 'leave' && c.mode !== 'wash') this.del(c);
    }
    const out = [];
    for (const e of list) {
      let c = this.find(e.name);
      if (!c) {
        c = this.create({ name: e.name, data: e.data, instant: first });
        if (!c) continue;
        if (first) this.set(c, e.state);
        else c.want = e.state;
      } else {
        if (e.data !== undefined) c.data = e.data;
        if (c.mode === 'leave' || c.mode === 'wash') {
          // Back out of the sea: out of the box first, then the state.
          this.start(c);
          c.want = e.state;
        } else if (c.mode === 'drop' || c.mode === 'peek') {
          c.want = e.state;
        } else {
          this.set(c, e.state);
        }
      }
      out.push(c);
    }
    return out;
  }

  // --- time ---------------------------------------------------------------------------------

  step(dt) {
    this.t += dt;
    const line = this.waterline();
    for (let x = 0; x < this.w; x++) {
      const wl = line[x];
      if (wl > this.wet[x]) this.wet[x] = wl;
      else this.wet[x] = Math.max(wl, this.wet[x] - 0.9 * dt);
    }
    // Footprints fade, and the water wipes them; a beach without any skips both.
    if (this.footActive) {
      const fade = dt / 14;
      let left = false;
      for (let i = 0; i < this.foot.length; i++) {
        if (this.foot[i] > 0) {
          this.foot[i] = Math.max(0, this.foot[i] - fade);
          left ||= this.foot[i] > 0;
        }
      }
      for (let x = 0; x < this.w; x++) {
        const wl = Math.ceil(line[x]);
        for (let y = this.shoreY; y <= wl && y < this.h; y++) this.foot[y * this.w + x] = 0;
      }
      this.footActive = left;
    }
    for (const k of this.clouds) {
      k.x += k.speed * dt;
      if (k.x > this.w + 30) k.x = -30;
    }
    for (const c of [...this.crabs]) this.think(c, dt);
    for (const p of this.parts) {
      p.life -= dt;
      p.vy += p.g * dt;
      p.x += p.vx * dt;
      p.y += p.vy * dt;
    }
    this.parts = this.parts.filter((p) => p.life > 0);
    if (this.pal.star && this.rnd() < 3 * dt) {
      const x = Math.floor(this.rnd() * this.w);
      this.toss(null, { x, y: this.water(x), vx: 0, vy: 0, g: 0, life: 0.6 + this.rnd(), kind: 'spark', colour: this.pal.foam });
    }
  }

  print(c) {
    const y = Math.round(c.y);
    if (y < 0 || y >= this.h) return;
    c.stepOdd = !c.stepOdd;
    for (let i = -1; i <= 1; i++) {
      const x = Math.round(c.x) + i * 3 + (c.stepOdd ? 1 : 0);
      if (x >= 0 && x < this.w) {
        this.foot[y * this.w + x] = 1;
        this.footActive = true;
      }
    }
  }

  walkTo(c, speed, dt, ySpeed = 0.7) {
    const dx = c.tx - c.x;
    const dy = c.ty - c.y;
    const dist = Math.hypot(dx, dy);
    const step = speed * dt;
    if (dist > 0) {
      const k = Math.min(1, step / dist);
      c.x += dx * k;
      c.y += dy * k * ySpeed;
    }
    if (Math.abs(dx) > 1) c.dir = dx > 0 ? 1 : -1;
    return Math.hypot(c.tx - c.x, c.ty - c.y);
  }

  think(c, dt) {
    const a = ANIM[c.anim];
    c.ft += dt;
    const rate = 1 / a.fps;
    while (c.ft >= rate) {
      c.ft -= rate;
      if (c.f < a.frames.length - 1) c.f++;
      else if (a.loop) c.f = 0;
      else c.done = true;
      if ((c.anim === 'walk' || c.anim === 'scuttle' || c.anim === 'moving') && !a.frames[c.f].dy) this.print(c);
    }
    const r = () => this.rnd();
    switch (c.mode) {
      case 'drop': {
        c.vy += 260 * dt;
        c.alt -= c.vy * dt;
        if (c.alt <= 0) {
          c.alt = 0;
          if (c.vy > 40) {
            for (let i = 0; i < 10; i++) {
              this.toss(c, { x: c.x + r() * 16 - 8, y: c.y, vx: r() * 30 - 15, vy: -10 - r() * 20, g: 80, life: 0.5, kind: 'dot', colour: this.pal.sandLight });
            }
            c.vy = -c.vy / 4;
          } else {
            c.vy = 0;
            c.mode = 'peek';
            this.anim(c, 'peek');
          }
        }
        break;
      }
      case 'peek':
      case 'emerge':
        if (c.done) {
          const want = c.want;
          c.want = null;
          c.mode = 'idle';
          this.anim(c, 'idle');
          if (want && !['running', 'creating', 'starting'].includes(want)) {
            this.set(c, want);
          } else {
            c.wait = 0.6 + r() * 1.5;
            c.waveT = 1.2;
          }
        }
        break;
      case 'hold':
        this.anim(c, 'starting');
        break;
      case 'idle':
        this.idle(c, dt);
        break;
      case 'walk':
      case 'flee': {
        const fleeing = c.mode === 'flee';
        this.anim(c, fleeing ? 'scuttle' : 'walk');
        if (this.walkTo(c, fleeing ? 30 : 11, dt) < 1.5) {
          c.mode = 'idle';
          this.anim(c, 'idle');
          c.wait = 0.8 + r() * 2.5;
        } else if (!fleeing && c.y - this.water(c.x) < 26) {
          c.mode = 'flee';
          c.tx = Math.max(18, Math.min(this.w - 18, c.x + (r() * 2 - 1) * 15));
          c.ty = Math.min(this.h - 2, c.y + 22 + r() * 10);
        }
        break;
      }
      case 'hide':
        if (c.done) {
          c.hold -= dt;
          if (c.hold <= 0) {
            // A running crab coming out of its box for fun peeks out as one that starts would, but
            // its label keeps saying "running": the sandbox never stopped.
            c.mode = 'emerge';
            this.anim(c, 'peek');
          }
        }
        break;
      case 'sleep':
        if (c.anim !== 'hide' || c.done) this.anim(c, 'sleep');
        c.z -= dt;
        if (c.z <= 0) {
          c.z += 1.2;
          this.toss(c, { x: c.x + c.dir * -4, y: c.y - 20, vx: 2, vy: -5, g: 0, life: 2.2, kind: 'z', colour: null });
        }
        break;
      case 'drag':
        this.anim(c, 'dangle');
        break;
      case 'move':
        this.anim(c, 'moving');
        if (this.walkTo(c, 9, dt, 1) < 1.5) {
          c.mode = 'peek';
          this.anim(c, 'peek');
          this.emit('moved', c);
        }
        break;
      case 'queued':
      case 'stopped':
        if (c.anim !== 'hide' || c.done) this.anim(c, c.mode);
        break;
      case 'offline':
        this.anim(c, 'offline');
        break;
      case 'rest':
        this.anim(c, 'rest');
        break;
      case 'snap':
        c.hold -= dt;
        if (c.hold <= 0) {
          c.mode = 'idle';
          this.anim(c, 'idle');
          c.wait = 1;
        }
        break;
      case 'fail':
        this.anim(c, 'failed');
        c.z -= dt;
        if (c.z <= 0) {
          c.z += 0.9;
          this.smoke(c);
        }
        break;
      case 'leave': {
        this.anim(c, 'walk');
        c.ty = this.water(c.tx) + 6;
        const left = this.walkTo(c, 14, dt, 1);
        if (left < 2 || c.y - this.water(c.x) < 8) {
          c.mode = 'wash';
          c.sink = 0;
          this.anim(c, 'hide');
        }
        break;
      }
      case 'wash':
        this.anim(c, 'hide');
        c.sink += 8 * dt;
        c.x += Math.sin(this.t * 6 + c.id) * 4 * dt;
        c.y -= 3 * dt;
        if (r() < 6 * dt) {
          this.toss(c, { x: c.x + r() * 12 - 6, y: c.y - 1, vx: r() * 10 - 5, vy: -8, g: 20, life: 0.5, kind: 'dot', colour: this.pal.foam });
        }
        if (c.sink > 26) {
          this.remove(c);
          this.emit('delete', c);
          return;
        }
        break;
    }
    // Too near the water: a free crab walks back up the beach. One that shows another state keeps
    // it, rather than walking off as a running crab.
    const travelling = ['drag', 'wash', 'drop', 'leave', 'move', 'walk', 'flee'];
    if (!travelling.includes(c.mode) && this.state(c) === 'running' && c.y < this.shoreY + 20) {
      c.mode = 'walk';
      c.tx = c.x;
      c.ty = this.shoreY + 30;
      this.anim(c, 'walk');
    }
  }

  idle(c, dt) {
    c.wait -= dt;
    if (c.waveT > 0) {
      c.waveT -= dt;
      this.anim(c, 'wave');
    } else if (!((c.anim === 'look' || c.anim === 'snap') && c.wait > 0)) {
      this.anim(c, 'idle');
    }
    if (c.wait > 0) return;
    const r = this.rnd();
    if (r < 0.62 && this.o.wander) {
      const to = this.spot(c, this.rnd() < 0.3);
      c.mode = 'walk';
      c.tx = to.x;
      c.ty = to.y;
      this.anim(c, 'walk');
    } else if (r < 0.75) {
      this.anim(c, 'look');
      c.wait = 1.5;
    } else if (r < 0.85) {
      this.anim(c, 'snap');
      c.wait = 0.8;
    } else if (r < 0.93) {
      c.mode = 'hide';
      c.hold = 1 + this.rnd() * 2;
      this.anim(c, 'hide');
    } else {
      c.waveT = 1.4;
      c.wait = 1.4;
    }
  }
}
