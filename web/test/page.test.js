import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mergeStep } from '../src/lib/steps.js';
import { hostChipText, megabytes } from '../src/lib/format.js';
import { errorText } from '../src/lib/errors.js';
import { sceneList } from '../src/lib/beach.js';

const progress = (step, done = null, total = null) => ({ step, detail: step, done, total });

test('progress steps: one line per run of equal ids', () => {
  const cases = [
    { ids: ['prepare', 'wsl', 'download', 'wsl', 'check'], lines: ['prepare', 'wsl', 'download', 'wsl', 'check'] },
    { ids: ['prepare', 'prepare', 'check'], lines: ['prepare', 'check'] },
    { ids: [], lines: [] },
  ];
  for (const { ids, lines } of cases) {
    const steps = [];
    for (const id of ids) mergeStep(steps, progress(id));
    assert.deepEqual(steps.map((s) => s.step), lines, ids.join(','));
  }
});

test('a download reporting many times keeps its latest byte counts on one line', () => {
  const steps = [];
  mergeStep(steps, progress('prepare'));
  for (const done of [0, 4_000_000, 9_600_000]) mergeStep(steps, progress('download', done, 10_000_000));
  assert.equal(steps.length, 2);
  assert.equal(steps[1].done, 9_600_000);
});

test('byte counts are whole decimal megabytes', () => {
  for (const [bytes, text] of [[0, '0 MB'], [499_999, '0 MB'], [500_000, '1 MB'], [1_234_567_890, '1235 MB']]) {
    assert.equal(megabytes(bytes), text);
  }
});

test('host chip names where the service runs', () => {
  const cases = [
    ['native', 'this machine · sallowfen 0.2.5'],
    ['lima', 'Linux VM (Lima) · sallowfen 0.2.5'],
    ['wsl', 'WSL2 · sallowfen 0.2.5'],
    ['toString', ' · sallowfen 0.2.5'],
    ['other', ' · sallowfen 0.2.5'],
  ];
  for (const [layer, text] of cases) assert.equal(hostChipText({ layer, sallowfen: '0.2.5' }), text);
});

test('rejections show as text', () => {
  assert.equal(errorText('sallowfen is not running yet'), 'sallowfen is not running yet');
  assert.equal(errorText(new Error('boom')), 'boom');
  assert.equal(errorText({ code: 3 }), '{"code":3}');
});

test('the sandboxes page beach shows the six newest, by name or else id', () => {
  const views = Array.from({ length: 7 }, (_, i) => ({ id: `sb-${i}`, name: i === 2 ? '' : `box-${i}`, state: i === 1 ? 'sleeping' : 'running' }));
  assert.deepEqual(sceneList(views), [
    { name: 'box-0', state: 'running', data: { id: 'sb-0' } },
    { name: 'box-1', state: 'sleeping', data: { id: 'sb-1' } },
    { name: 'sb-2', state: 'running', data: { id: 'sb-2' } },
    { name: 'box-3', state: 'running', data: { id: 'sb-3' } },
    { name: 'box-4', state: 'running', data: { id: 'sb-4' } },
    { name: 'box-5', state: 'running', data: { id: 'sb-5' } },
  ]);
  assert.deepEqual(sceneList([]), []);
});
