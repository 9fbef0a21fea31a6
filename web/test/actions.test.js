import { test } from 'node:test';
import assert from 'node:assert/strict';
import { actionRunner } from '../src/lib/actions.js';

// A runner on plain records, with a handle whose actions the test settles by hand.
function runner() {
  const running = {};
  const failures = {};
  let refreshes = 0;
  const run = actionRunner({ running, failures, refresh: async () => (refreshes += 1) });
  const pending = [];
  const handle = new Proxy({}, { get: (_, action) => () => new Promise((resolve, reject) => pending.push({ action, resolve, reject })) });
  return { run, running, failures, handle, pending, refreshes: () => refreshes };
}
const settled = () => new Promise((resolve) => setImmediate(resolve));

test('a refused action stays recorded for its sandbox, whatever pane is shown, until its next action starts', async () => {
  const r = runner();
  const outcome = r.run('alpha', r.handle, 'stop');
  assert.deepEqual(r.running, { alpha: 'stop' });
  r.pending.shift().reject(new Error('the lifecycle_refused switch is on; no stop'));
  assert.equal(await outcome, 'the lifecycle_refused switch is on; no stop');
  await settled();
  assert.deepEqual(r.running, {});
  assert.deepEqual(r.failures, { alpha: 'the lifecycle_refused switch is on; no stop' }, 'kept for a pane made later');
  assert.equal(r.refreshes(), 1, 'the list is refreshed after a failure too');

  // Another sandbox's action leaves it alone; alpha's next action clears it as it starts.
  r.run('beta', r.handle, 'start');
  r.pending.shift().resolve();
  await settled();
  assert.deepEqual(r.failures, { alpha: 'the lifecycle_refused switch is on; no stop' });
  const again = r.run('alpha', r.handle, 'start');
  assert.deepEqual(r.failures, {}, 'cleared when the next action starts');
  r.pending.shift().resolve();
  assert.equal(await again, '');
  await settled();
  assert.deepEqual(r.failures, {}, 'a success records nothing');
});

test('one action at a time per sandbox: a second asks for the outcome of the first', async () => {
  const r = runner();
  const first = r.run('alpha', r.handle, 'stop');
  const second = r.run('alpha', r.handle, 'delete');
  assert.equal(second, first);
  assert.deepEqual(r.pending.map((p) => p.action), ['stop']);
  r.pending.shift().reject('refused');
  assert.equal(await second, 'refused');
});
