import { test } from 'node:test';
import assert from 'node:assert/strict';
import { defaultSandboxName, filterViews, orderedViews, sandboxNamePattern } from '../src/lib/sandboxes.js';
import { listRefresher } from '../src/lib/refresh.js';

const view = (id, createdAt, state = 'running', extra = {}) => ({ id, name: `n-${id}`, createdAt, state, isolation: 'host', ...extra });

test('the list is newest first with one row per id', () => {
  const views = [
    view('a', '2026-01-01T10:00:00.000Z'),
    view('c', '2026-01-03T10:00:00.000Z'),
    view('b', '2026-01-02T10:00:00.000Z'),
    view('c', '2026-01-01T09:00:00.000Z', 'stopped'),
    { id: 'd' },
  ];
  const ordered = orderedViews(views);
  assert.deepEqual(ordered.map((v) => v.id), ['c', 'b', 'a', 'd']);
  assert.equal(ordered[0].state, 'running', 'the newer of two views with one id stays');
});

test('the filter matches name, id, state or tier exactly as typed', () => {
  const views = [
    view('sb-1', '3', 'running'),
    view('sb-2', '2', 'stopped', { name: 'Web' }),
    view('sb-3', '1', 'sleeping', { isolation: undefined, name: '' }),
  ];
  const cases = [
    ['', ['sb-1', 'sb-2', 'sb-3']],
    ['run', ['sb-1']],
    ['Run', []],
    ['sto', ['sb-2']],
    ['Web', ['sb-2']],
    ['web', []],
    ['sb-3', ['sb-3']],
    ['host', ['sb-1', 'sb-2']],
    [' run', []],
    ['undefined', []],
  ];
  for (const [filter, ids] of cases) assert.deepEqual(filterViews(views, filter).map((v) => v.id), ids, filter);
});

test('default names pass the name pattern; a leading hyphen or a capital does not', () => {
  const pattern = new RegExp(`^(?:${sandboxNamePattern})$`, 'u');
  for (const random of [0.123456, 0.999999, 0.5, 0.000001, Math.random()]) {
    const name = defaultSandboxName(random);
    assert.match(name, /^box-[a-z0-9]{1,4}$/);
    assert.match(name, pattern);
  }
  assert.equal(defaultSandboxName(0.5), 'box-i');
  for (const bad of ['-box', 'Box', 'box_1', '']) assert.doesNotMatch(bad, pattern, bad);
});

// A load the test answers by hand.
function manualLoads() {
  const loads = [];
  const load = () => new Promise((resolve, reject) => loads.push({ resolve, reject }));
  return { loads, load };
}

test('a tick while a refresh waits is skipped; an older answer never replaces a newer one', async () => {
  const { loads, load } = manualLoads();
  const shown = [];
  const failures = [];
  const { refresh, tick } = listRefresher({ load, show: (list) => shown.push(list), fail: (e) => failures.push(e.message) });

  const first = tick();
  tick();
  assert.equal(loads.length, 1, 'the second tick was skipped');
  const second = refresh();
  assert.equal(loads.length, 2, 'an explicit refresh always runs');
  loads[1].resolve(['new']);
  await second;
  loads[0].resolve(['old']);
  await first;
  assert.deepEqual(shown, [['new']]);

  const late = refresh();
  const latest = refresh();
  loads[3].resolve(['latest']);
  await latest;
  loads[2].reject(new Error('too late to matter'));
  await late;
  assert.deepEqual(failures, []);

  const failing = tick();
  loads[4].reject(new Error('sallowfen said no'));
  await failing;
  assert.deepEqual(failures, ['sallowfen said no']);
  assert.deepEqual(shown, [['new'], ['latest']]);
});
