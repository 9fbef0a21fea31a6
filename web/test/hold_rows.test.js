import { test } from 'node:test';
import assert from 'node:assert/strict';
import { heldRow, holdPlace } from '../src/lib/hold_rows.js';

// Rows 67 pixels high in a list 400 high; `seen` and `offset` are the held row's top before and
// after the change.
test('a held row goes back where it was seen, by scrolling where the list can and with room where it cannot', () => {
  const cases = [
    ['nothing changed', { seen: 67, offset: 67, content: 201, view: 400 }, { above: 0, scroll: 0, below: 0 }],
    ['a row came above, the list at its top: it scrolls, with room below to scroll that far',
      { seen: 67, offset: 134, content: 268, view: 400 }, { above: 0, scroll: 67, below: 199 }],
    ['a row came above, the list long enough to scroll', { seen: 67, offset: 134, content: 1340, view: 400 }, { above: 0, scroll: 67, below: 0 }],
    ['a row came above, the list scrolled', { seen: 67, offset: 434, content: 1340, view: 400 }, { above: 0, scroll: 367, below: 0 }],
    ['a row went above, the list at its top: room opens above the held row', { seen: 67, offset: 0, content: 134, view: 400 }, { above: 67, scroll: 0, below: 0 }],
    ['a row went above, the list scrolled far enough', { seen: 67, offset: 300, content: 1340, view: 400 }, { above: 0, scroll: 233, below: 0 }],
    ['a row went above, the list scrolled less than a row', { seen: 67, offset: 100, content: 1340, view: 400 }, { above: 0, scroll: 33, below: 0 }],
    ['two rows went above, the list scrolled by one', { seen: 200, offset: 67, content: 1340, view: 400 }, { above: 133, scroll: 0, below: 0 }],
    ['the row seen partly above the visible box', { seen: -20, offset: 47, content: 1340, view: 400 }, { above: 0, scroll: 67, below: 0 }],
  ];
  for (const [what, given, expected] of cases) {
    const place = holdPlace(given);
    assert.deepEqual(place, expected, what);
    // Whatever the answer, the row stands where it was seen, and the list can scroll that far.
    assert.equal(given.offset + place.above - place.scroll, given.seen, `${what}: where the row stands`);
    assert.ok(place.scroll <= Math.max(0, given.content + place.above + place.below - given.view), `${what}: the list scrolls that far`);
  }
});

test('the row held is the one under the pointer, else the nearest below it still listed, else the nearest above', () => {
  const seen = ['c', 'b', 'a'].map((key) => ({ key }));
  const listedBut = (...gone) => (row) => !gone.includes(row.key);
  const cases = [
    ['the row under the pointer still listed', 1, [], 1],
    ['the row under the pointer went: the one below', 1, ['b'], 2],
    ['it and all below went: the nearest above', 1, ['b', 'a'], 0],
    ['the pointer below every row: the last', 3, [], 2],
    ['the pointer below every row, the last went', 3, ['a'], 1],
    ['every row went', 1, ['a', 'b', 'c'], -1],
    ['nothing was seen', 0, [], -1],
  ];
  for (const [what, at, gone, expected] of cases) {
    assert.equal(heldRow(what === 'nothing was seen' ? [] : seen, at, listedBut(...gone)), expected, what);
  }
});
