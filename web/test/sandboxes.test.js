import { test } from 'node:test';
import assert from 'node:assert/strict';
import { defaultSandboxName, filterViews, orderedViews, sandboxNamePattern } from '../src/lib/sandboxes.js';
import { listRefresher } from '../src/lib/refresh.js';
import { makeClient } from '../src/lib/service/client.js';
import { installNative } from './native_double.js';

const native = installNative();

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

test('a load that never answers is given up after the time limit, and the next tick loads again', async () => {
  const loads = [];
  const shown = [];
  const failures = [];
  // The first load ignores its signal and never settles; the later ones are answered by hand.
  const load = (signal) =>
    new Promise((resolve) => {
      loads.push({ signal, resolve });
    });
  const { tick } = listRefresher({ load, show: (list) => shown.push(list), fail: (e) => failures.push(e), timeoutMs: 30 });

  await tick();
  assert.equal(loads[0].signal.aborted, true, 'the hung load was told to stop');
  assert.equal(failures.length, 1);
  assert.equal(failures[0].name, 'TimeoutError');
  assert.equal(failures[0], loads[0].signal.reason, 'the failure is the timeout itself, with its message');

  const next = tick();
  assert.equal(loads.length, 2, 'the tick after the timeout runs');
  loads[1].resolve(['fresh']);
  await next;
  loads[0].resolve(['stale']);
  await tick().catch(() => {});
  assert.deepEqual(shown[0], ['fresh']);
  assert.ok(!shown.some((list) => list[0] === 'stale'), 'a hung answer that comes late never replaces a newer list');
});

test('a list request through the bridge that never answers is aborted natively and reported', async () => {
  const client = makeClient('http://127.0.0.1:7000');
  const failures = [];
  const { tick } = listRefresher({
    load: (signal) => client.sandboxes({ signal }),
    show: () => assert.fail('nothing answered'),
    fail: (e) => failures.push(e),
    timeoutMs: 30,
  });
  const waiting = tick();
  const fetchCall = await native.next('api_fetch');
  assert.equal(fetchCall.args.request.url, 'http://127.0.0.1:7000/v1/sandboxes');
  await waiting;
  const abortCall = await native.next('api_abort');
  assert.equal(abortCall.args.id, fetchCall.args.request.id, 'api_abort frees the request on the native side');
  assert.equal(failures.length, 1);
  assert.equal(failures[0].name, 'TimeoutError');

  // The next tick sends a new request, whose answer is shown.
  const again = tick();
  const second = await native.next('api_fetch');
  assert.notEqual(second.args.request.id, fetchCall.args.request.id);
  second.send({ kind: 'error', message: 'refused: OtherHost' });
  await again;
  assert.equal(failures.at(-1).message, 'refused: OtherHost');
});
