import { test } from 'node:test';
import assert from 'node:assert/strict';
import { keyboardIsFree } from '../src/lib/focus.js';

// A document double: what has the focus and whether a dialog is open.
function page(active, { dialogOpen = false } = {}) {
  const doc = {
    body: { name: 'body' },
    documentElement: { name: 'html' },
    querySelector: (selector) => (selector === 'dialog[open]' && dialogOpen ? { name: 'dialog' } : null),
  };
  doc.activeElement = typeof active === 'string' ? doc[active] ?? null : active;
  return doc;
}

test('what opened by itself takes the focus from nothing, or from the control that opened it, never from another', () => {
  const row = { name: 'the row the user chose' };
  const filter = { name: 'the filter box' };
  const cases = [
    ['nothing holds the focus', page('body'), null, true],
    ['nothing at all', page(null), null, true],
    ['the document itself', page('documentElement'), row, true],
    ['the user is still on the control that opened it', page(row), row, true],
    ['the user typed on in the filter', page(filter), row, false],
    ['the user is on a control, nothing asked for it', page(filter), null, false],
    ['a dialog is open', page('body', { dialogOpen: true }), null, false],
    ['a dialog opened over the control that opened it', page(row, { dialogOpen: true }), row, false],
  ];
  for (const [what, doc, opener, free] of cases) assert.equal(keyboardIsFree(opener, doc), free, what);
});
