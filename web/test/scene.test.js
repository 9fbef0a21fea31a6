// The beach scene's pure parts: its generator, its options, its sprites and how `sync` keeps the
// crabs in step with a list of sandboxes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mulberry32 } from '../brand/scene/random.js';
import { DEFAULTS, initialCrabs, readOptions } from '../brand/scene/options.js';
import { GRID_H, GRID_W, frame } from '../brand/scene/sprites.js';
import { ANIM, poseOf } from '../brand/scene/anim.js';
import { World } from '../brand/scene/world.js';
import { changedBounds, paint } from '../brand/scene/draw.js';
import { TIMES, palette } from '../brand/scene/palettes.js';
import { Scene } from '../brand/scene/scene.js';
import { Player } from '../brand/scene/player.js';
import { canvasOf, installPage } from './scene_dom.js';

const page = installPage();

test('mulberry32 is repeatable per seed and spread over [0, 1)', () => {
  const draw = (seed, n) => Array.from({ length: n }, mulberry32(seed));
  assert.deepEqual(draw(7, 50), draw(7, 50));
  assert.notDeepEqual(draw(7, 5), draw(7 * 31, 5));
  const many = draw(12345, 20000);
  assert.ok(many.every((v) => v >= 0 && v < 1));
  const mean = many.reduce((a, b) => a + b, 0) / many.length;
  assert.ok(Math.abs(mean - 0.5) < 0.01, `mean ${mean}`);
  const buckets = new Array(10).fill(0);
  for (const v of many) buckets[Math.floor(v * 10)]++;
  assert.ok(buckets.every((b) => b > 1700 && b < 2300), buckets.join(','));
});

test('options come from the object, then the data attributes, then the defaults', () => {
  const cases = [
    { what: 'nothing given', data: {}, given: {}, want: { ...DEFAULTS } },
    {
      what: 'data attributes: numbers, flags by presence, nowander, names',
      data: { time: 'night', px: '3', crabs: '2', sky: '.5', labels: '', asleep: 'no', nowander: '', names: ' a, b ,,c ', fadeRows: '10' },
      given: {},
      want: { ...DEFAULTS, time: 'night', px: 3, crabs: 2, sky: 0.5, labels: true, asleep: true, wander: false, names: ['a', 'b', 'c'], fadeRows: 10 },
    },
    {
      what: 'the object wins over the attribute, false flags included',
      data: { px: '3', labels: '', fade: '#000000', seed: '9' },
      given: { px: 5, labels: false, fade: '#0A1150', wander: false },
      want: { ...DEFAULTS, px: 5, labels: false, fade: '#0A1150', seed: 9, wander: false },
    },
    { what: 'fadeBottom stands in for fade', data: { fadeBottom: '#111111', fadeTop: '#222222' }, given: {}, want: { ...DEFAULTS, fade: '#111111', fadeTop: '#222222' } },
    { what: 'zero px and seed fall back, zero crabs stays', data: { px: '0', seed: '0' }, given: { crabs: 0 }, want: { ...DEFAULTS, crabs: 0 } },
    { what: 'text that is no number is no value', data: { px: 'big', max: '' }, given: {}, want: { ...DEFAULTS } },
  ];
  for (const { what, data, given, want } of cases) assert.deepEqual(readOptions(data, given), want, what);
});

test('initial crabs: one per name unless a count is asked for', () => {
  const count = (data, given) => initialCrabs(readOptions(data, given), data, given);
  assert.equal(count({ names: 'a,b' }, {}), 2);
  assert.equal(count({}, { names: ['a', 'b', 'c', 'd'] }), 4);
  assert.equal(count({ names: 'a,b', crabs: '5' }, {}), 5);
  assert.equal(count({ names: 'a,b' }, { crabs: 0 }), 0);
  assert.equal(count({}, {}), 3);
});

const cells = (pose) => {
  const f = frame(pose);
  const g = new Map();
  for (let i = 0; i < f.length; i += 3) g.set(`${f[i]},${f[i + 1]}`, f[i + 2]);
  return g;
};
const colours = (pose) => new Set(cells(pose).values());

test('frame turns every pose of every animation into outlined cells on the grid', () => {
  for (const [name, a] of Object.entries(ANIM)) {
    for (const fr of a.frames) {
      const pose = poseOf(fr);
      const g = cells(pose);
      assert.ok(g.size > 0, name);
      for (const [key, c] of g) {
        const [x, y] = key.split(',').map(Number);
        assert.ok(x >= 0 && x < GRID_W && y >= 0 && y < GRID_H, `${name} ${key}`);
        if (c === 'K' || c === 'd') continue;
        // A coloured cell is never next to an empty one: the outline closes every shape.
        for (const [dx, dy] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) {
          const nx = x + dx;
          const ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= GRID_W || ny >= GRID_H) continue;
          assert.ok(g.has(`${nx},${ny}`), `${name}: ${c} at ${key} is open towards ${nx},${ny}`);
        }
      }
    }
  }
});

test('frame shows what each pose says', () => {
  const standing = colours({});
  for (const c of ['R', 'W', 'P', 'B', 'd']) assert.ok(standing.has(c), c);
  assert.ok(!colours({ out: 0 }).has('R'), 'an empty doorway has no crab');
  assert.ok(!colours({ out: 0 }).has('W'));
  const taped = colours({ tape: true, out: 3 });
  assert.ok(taped.has('T') && !taped.has('d') && !taped.has('R'), 'a taped box is shut');
  assert.ok(colours({ eye: 'x' }).has('X'));
  assert.ok(!colours({ label: false }).has('L'));
  assert.ok(colours({ out: 1, antenna: 2 }).has('X'));
  assert.ok(colours({ out: 1, dots: 1 }).has('L'));
  // Feet stand on row 23 at most.
  for (const [key] of cells({ legs: 2 })) assert.ok(Number(key.split(',')[1]) <= 23, key);
  assert.equal(frame({ out: 2 }), frame({ out: 2 }), 'memoised per pose');
});

function beach(options = {}) {
  const w = new World(readOptions({}, { crabs: 0, seed: 3, ...options }));
  w.layout(300, 80);
  const events = [];
  w.on((event, c, counts) => events.push([event, c.name, counts.total]));
  return { w, events };
}
const run = (w, seconds) => {
  for (let t = 0; t < seconds; t += 1 / 24) w.step(1 / 24);
};
const shown = (w) => Object.fromEntries(w.crabs.map((c) => [c.name, w.state(c)]));
const list = (...pairs) => pairs.map(([name, state]) => ({ name, state, data: { id: `id-${name}` } }));

test('the first sync places its crabs at once in their states', () => {
  const { w, events } = beach();
  const crabs = w.sync(list(['a', 'running'], ['b', 'sleeping'], ['c', 'stopped']));
  assert.deepEqual(crabs.map((c) => c.name), ['a', 'b', 'c']);
  assert.deepEqual(shown(w), { a: 'running', b: 'sleeping', c: 'stopped' });
  assert.ok(w.crabs.every((c) => c.alt === 0 && c.mode !== 'drop'));
  assert.deepEqual(crabs[0].data, { id: 'id-a' });
  assert.ok(!events.some(([e]) => e === 'create'), 'placed quietly');
});

test('a later name drops in and takes its state only once it has peeked out', () => {
  const { w, events } = beach();
  w.sync(list(['a', 'running']));
  const [, d] = w.sync(list(['a', 'running'], ['d', 'sleeping']));
  assert.equal(d.mode, 'drop');
  assert.ok(d.alt >= 70 && d.alt <= 90);
  assert.equal(w.state(d), 'creating');
  assert.equal(d.want, 'sleeping');
  assert.deepEqual(events.at(-1), ['create', 'd', 2]);
  // A state given while it is still falling is kept as wanted too.
  w.sync(list(['a', 'running'], ['d', 'stopped']));
  assert.equal(d.want, 'stopped');
  run(w, 4);
  assert.equal(w.state(d), 'stopped');
});

test('a missing name walks into the sea and is gone; given again it comes back out', () => {
  const { w, events } = beach();
  w.sync(list(['a', 'running'], ['b', 'running']));
  const b = w.find('b');
  w.sync(list(['a', 'running']));
  assert.equal(b.mode, 'leave');
  assert.equal(w.state(b), 'deleting');
  assert.deepEqual(events.at(-1), ['delete-start', 'b', 2]);

  run(w, 1);
  w.sync(list(['a', 'running'], ['b', 'sleeping']));
  assert.equal(w.find('b'), b, 'the same crab');
  assert.equal(b.mode, 'peek');
  run(w, 3);
  assert.equal(w.state(b), 'sleeping');

  w.sync(list(['a', 'running']));
  run(w, 40);
  assert.equal(w.find('b'), null);
  assert.deepEqual(events.at(-1), ['delete', 'b', 1]);
});

test('never more than max crabs, the leaving ones counted', () => {
  const { w } = beach({ max: 3 });
  w.sync(list(['a', 'running'], ['b', 'running'], ['c', 'running'], ['d', 'running']));
  assert.deepEqual(Object.keys(shown(w)), ['a', 'b', 'c']);
  // c leaves, e is new: c still counts until it is gone, so e has no room yet.
  const crabs = w.sync(list(['a', 'running'], ['b', 'running'], ['e', 'running']));
  assert.deepEqual(crabs.map((c) => c.name), ['a', 'b']);
  assert.equal(w.crabs.length, 3);
  assert.equal(w.create({ name: 'x' }), null);
  assert.equal(w.fork(w.find('a'), 50, 70), null);
  run(w, 40);
  const later = w.sync(list(['a', 'running'], ['b', 'running'], ['e', 'running']));
  assert.deepEqual(later.map((c) => c.name), ['a', 'b', 'e']);
});

test('one crab per name, and setting the state it shows does nothing', () => {
  const { w, events } = beach();
  const crabs = w.sync(list(['a', 'running'], ['a', 'running']));
  assert.equal(crabs[0], crabs[1]);
  assert.equal(w.crabs.length, 1);
  const before = events.length;
  w.set('a', 'running');
  assert.equal(events.length, before);
  w.set('a', 'restoring');
  assert.equal(w.state(crabs[0]), 'restoring');
  assert.deepEqual(events.at(-1), ['restoring', 'a', 1]);
});

test('every state word of the vocabulary is shown as given', () => {
  const words = ['running', 'starting', 'creating', 'restoring', 'sleeping', 'stopped', 'failed', 'resting', 'queued', 'offline', 'snapshotting', 'deleting', 'moving'];
  const { w } = beach({ max: 20 });
  w.sync(words.map((s) => ({ name: s, state: s })));
  assert.deepEqual(shown(w), Object.fromEntries(words.map((s) => [s, s])));
});

test('running crabs at play keep saying "running", with or without wandering', () => {
  for (const wander of [false, true]) {
    const { w } = beach({ wander, seed: 11 });
    const names = ['a', 'b', 'c', 'd', 'e', 'f'];
    w.sync(list(...names.map((n) => [n, 'running'])));
    const seen = new Set();
    let hid = 0;
    for (let t = 0; t < 120; t += 1 / 24) {
      w.step(1 / 24);
      for (const c of w.crabs) {
        seen.add(w.state(c));
        if (c.mode === 'hide') hid++;
      }
    }
    assert.ok(hid > 0, 'some crab hid in its box and came out again');
    assert.deepEqual([...seen], ['running'], `wander ${wander}`);
  }
});

test('a frame is copied as the smallest box that holds every changed pixel', () => {
  const w = 40;
  const h = 12;
  const frame = (...points) => {
    const buf = new Uint32Array(w * h);
    for (const [x, y] of points) buf[y * w + x] = 1;
    return buf;
  };
  const cases = [
    { what: 'nothing changed', next: frame(), want: null },
    { what: 'one pixel', next: frame([17, 3]), want: [17, 3, 1, 1] },
    { what: 'the corners', next: frame([0, 0], [39, 11]), want: [0, 0, 40, 12] },
    { what: 'the leftmost pixel on a lower row', next: frame([30, 2], [5, 9], [20, 5]), want: [5, 2, 26, 8] },
    { what: 'one row', next: frame([3, 7], [36, 7]), want: [3, 7, 34, 1] },
  ];
  for (const { what, next, want } of cases) assert.deepEqual(changedBounds(next, frame(), w, h), want, what);
});

test('copying the changed box of each frame keeps the canvas equal to the frame', () => {
  const { w } = beach();
  w.sync(list(['a', 'running'], ['b', 'sleeping'], ['c', 'running']));
  const size = w.w * w.h;
  const next = new Uint32Array(size);
  const canvas = new Uint32Array(size);
  for (let n = 0; n < 48; n++) {
    w.step(1 / 24);
    paint(w, next);
    const box = changedBounds(next, canvas, w.w, w.h);
    if (box !== null) {
      const [x, y, rw, rh] = box;
      for (let row = y; row < y + rh; row++) canvas.set(next.subarray(row * w.w + x, row * w.w + x + rw), row * w.w + x);
    }
    assert.deepEqual(canvas, next, `frame ${n}`);
  }
});

// A scene on a page of 900 x 190 CSS pixels at px 3, as the sandboxes page makes it.
function pageScene(options = {}) {
  const el = page.element(900, 190);
  const scene = new Scene(el, { crabs: 0, labels: true, time: 'deep', px: 3, ...options });
  return { scene, pixels: () => canvasOf(el).pixels.slice() };
}
const six = list(['a', 'running'], ['b', 'sleeping'], ['c', 'failed'], ['d', 'running'], ['e', 'snapshotting'], ['f', 'stopped']);

test('two scenes built from one seed draw the same pixels, step by step', () => {
  const one = pageScene({ seed: 5 });
  const two = pageScene({ seed: 5 });
  const other = pageScene({ seed: 6 });
  const first = one.pixels();
  for (const { scene } of [one, two, other]) scene.sync(six);
  for (let n = 0; n < 96; n++) {
    for (const { scene } of [one, two, other]) {
      scene.step(1 / 24);
      scene.draw();
    }
    assert.deepEqual(two.pixels(), one.pixels(), `step ${n}`);
  }
  assert.notDeepEqual(one.pixels(), first, 'the beach moved');
  assert.notDeepEqual(other.pixels(), one.pixels(), 'another seed, another beach');
  for (const { scene } of [one, two, other]) scene.destroy();
});

test('names from outside find only the tables\' own entries', () => {
  const inherited = ['constructor', 'toString', '__proto__', 'hasOwnProperty', 'valueOf'];
  for (const name of [...inherited, 'noon', '', undefined, 42]) assert.equal(palette(name), TIMES.deep, String(name));
  for (const name of Object.keys(TIMES)) assert.equal(palette(name), TIMES[name], name);

  // A scene whose palette name is inherited by every object is the deep beach.
  const deep = pageScene({ still: true }).pixels();
  for (const time of inherited) assert.deepEqual(pageScene({ time, still: true }).pixels(), deep, time);

  // A state word that names no action leaves the crab as it is.
  const { w } = beach();
  const [a] = w.sync(list(['a', 'sleeping']));
  for (const word of inherited) {
    w.set(a, word);
    assert.equal(w.state(a), 'sleeping', word);
  }

  // A player asked for an animation that no entry of its own names plays the idle crab.
  const played = (name) => {
    const el = page.element(0, 0);
    Player(el, name, {}).stop();
    return canvasOf(el).pixels;
  };
  for (const name of inherited) assert.deepEqual(played(name), played('idle'), name);
  assert.notDeepEqual(played('sleep'), played('idle'));
});

test('a picture throws no particles, and a crab\'s particles go with it', () => {
  // Still, a scene never steps: whatever it threw would hang in the air for good.
  const { w } = beach({ still: true });
  w.sync(list(['a', 'running'], ['b', 'sleeping']));
  for (let n = 0; n < 200; n++) w.sync(list(['a', n % 2 ? 'failed' : 'snapshotting'], ['b', 'sleeping']));
  assert.equal(w.parts.length, 0);

  // Through the page, asked to be still or by a reader who wants no motion: the picture after
  // many changes is the picture of where they ended.
  const reduced = (query) => ({ matches: query === '(prefers-reduced-motion: reduce)' });
  for (const [why, options] of [['still', { still: true }], ['reduced motion', {}]]) {
    if (why === 'reduced motion') globalThis.matchMedia = reduced;
    try {
      const changed = pageScene(options);
      changed.scene.sync(list(['a', 'running']));
      for (let n = 0; n < 200; n++) changed.scene.sync(list(['a', n % 2 ? 'snapshotting' : 'failed']));
      assert.equal(changed.scene.parts.length, 0, why);
      const direct = pageScene(options);
      direct.scene.sync(list(['a', 'running']));
      direct.scene.sync(list(['a', 'snapshotting']));
      assert.deepEqual(changed.pixels(), direct.pixels(), why);
      for (const { scene } of [changed, direct]) scene.destroy();
    } finally {
      delete globalThis.matchMedia;
    }
  }

  // A stepping beach keeps them only while their crab stands on it.
  const { w: live } = beach();
  const [a, b] = live.sync(list(['a', 'failed'], ['b', 'snapshotting']));
  assert.ok(live.parts.some((p) => p.of === a) && live.parts.some((p) => p.of === b));
  live.remove(a);
  assert.ok(live.parts.length > 0 && live.parts.every((p) => p.of === b));
});
