import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tabFocusTarget } from '../src/lib/tabs.js';

test('Left and Right walk a tab list round, Home and End go to its ends, other keys are not the list\'s', () => {
  const cases = [
    ['ArrowRight', 0, 1],
    ['ArrowRight', 3, 0],
    ['ArrowLeft', 0, 3],
    ['ArrowLeft', 2, 1],
    ['Home', 2, 0],
    ['End', 1, 3],
    ['ArrowDown', 1, null],
    ['Enter', 1, null],
  ];
  for (const [name, from, to] of cases) assert.equal(tabFocusTarget(name, from, 4), to, `${name} from ${from}`);
});
