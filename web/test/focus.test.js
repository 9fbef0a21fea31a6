import { test } from 'node:test';
import assert from 'node:assert/strict';
import { claimKeyboard, keyText } from '../src/lib/focus.js';
import { tabFocusTarget } from '../src/lib/tabs.js';

// A document double: what has the focus, whether a dialog is open, and its capturing listeners,
// which the test fires as the engine would.
function page() {
  const listeners = { keydown: [], focusin: [], pointerdown: [] };
  const doc = {
    body: { name: 'body' },
    dialogOpen: false,
    activeElement: null,
    querySelector: (selector) => (selector === 'dialog[open]' && doc.dialogOpen ? {} : null),
    addEventListener: (type, listener) => listeners[type].push(listener),
    removeEventListener: (type, listener) => (listeners[type] = listeners[type].filter((l) => l !== listener)),
    listening: () => Object.values(listeners).flat().length,
    fire(type, fields) {
      const event = { type, prevented: false, stopped: false, ...fields };
      event.preventDefault = () => (event.prevented = true);
      event.stopImmediatePropagation = () => (event.stopped = true);
      for (const listener of [...listeners[type]]) if (!event.stopped) listener(event);
      return event;
    },
  };
  doc.activeElement = doc.body;
  return doc;
}

const key = (key, timeStamp, modifiers = {}) => ({ key, timeStamp, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...modifiers });

test('a key gives a shell its text only where every terminal agrees on it', () => {
  const cases = [
    ['e', {}, 'e'],
    ['#', { shiftKey: true }, '#'],
    ['é', {}, 'é'],
    ['😀', {}, '😀'],
    [' ', {}, ' '],
    ['Enter', {}, '\r'],
    ['Backspace', {}, '\x7f'],
    ['c', { ctrlKey: true }, '\x03'],
    ['D', { ctrlKey: true, shiftKey: true }, '\x04'],
    ['Tab', {}, null],
    ['Escape', {}, null],
    ['ArrowUp', {}, null],
    ['F5', {}, null],
    ['Dead', {}, null],
    ['x', { altKey: true }, null],
    ['[', { ctrlKey: true }, null],
    ['a', { isComposing: true }, null],
  ];
  for (const [name, modifiers, text] of cases) assert.equal(keyText(key(name, 0, modifiers)), text, `${name} ${JSON.stringify(modifiers)}`);
});

test('a claim keeps what is typed after its gesture for what opens, whole, while the focus stays where the gesture left it', () => {
  const row = { name: 'the row the user chose' };
  const other = { name: 'the filter box' };
  const typeLine = (doc, from) =>
    [...'#echo hi', 'Enter'].map((name, i) => doc.fire('keydown', key(name, from + i, name === '#' ? { shiftKey: true } : {})));
  // Each case: what happens after the user typed '#echo hi' and Enter, and what the claim then answers.
  const cases = [
    ['nothing else', () => {}, '#echo hi\r'],
    ['the focus moved on (Tab, a click, anything)', (doc) => {
      doc.activeElement = other;
      doc.fire('focusin', {});
    }, null],
    ['the control went and the focus fell to nothing', (doc) => (doc.activeElement = doc.body), null],
    ['a dialog opened', (doc) => (doc.dialogOpen = true), null],
    ['another pointer press', (doc) => doc.fire('pointerdown', { timeStamp: 500 }), null],
    ['a key the shell cannot be given for sure', (doc) => doc.fire('keydown', key('ArrowUp', 400)), null],
    ['a newer gesture claimed the keyboard', (doc) => claimKeyboard({ timeStamp: 450 }, doc), null],
  ];
  for (const [what, then, answer] of cases) {
    const doc = page();
    doc.activeElement = row;
    const claim = claimKeyboard({ timeStamp: 100 }, doc);
    assert.equal(claim.at, 100);
    const typed = typeLine(doc, 200);
    assert.ok(typed.every((event) => event.prevented), `${what}: the keys do nothing where the focus is`);
    doc.fire('keydown', key('Shift', 300));
    then(doc);
    assert.equal(claim.take(), answer, what);
    assert.equal(claim.take(), null, `${what}: taken once`);
    claimKeyboard({ timeStamp: 1000 }, doc).release();
    assert.equal(doc.listening(), 0, `${what}: every listener removed`);
  }
});

test('keys made before the gesture but delivered after it are dropped, not kept and not left to the control', () => {
  const doc = page();
  const row = { name: 'row B' };
  doc.activeElement = row;
  // The click on B came through before the tail of a line typed in A's terminal.
  const claim = claimKeyboard({ timeStamp: 100 }, doc);
  const stale = ['l', 's', 'Enter'].map((name, i) => doc.fire('keydown', key(name, 90 + i)));
  assert.ok(stale.every((event) => event.prevented && event.stopped), 'the control never sees them (Enter would press it)');
  doc.fire('keydown', key('p', 150));
  assert.equal(claim.take(), 'p');
});

test('a key the claim cannot keep ends it and goes where it was going', () => {
  const doc = page();
  doc.activeElement = { name: 'row' };
  const claim = claimKeyboard({ timeStamp: 100 }, doc);
  const tab = doc.fire('keydown', key('Tab', 200));
  assert.equal(tab.prevented, false, 'Tab still moves the focus');
  assert.equal(claim.take(), null);
});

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
