import { test } from 'node:test';
import assert from 'node:assert/strict';
import { carryClaim, claimKeyboard, keySink, keyText, shellKeyData, watchKeyboard } from '../src/lib/keyboard.js';

// A window and its document, as doubles: what has the focus, which dialog is open, the capturing
// listeners of both, and the engine's delivery of a key or a pointer press that it made at
// `timeStamp`. A pointer press moves the focus to what it lands on, as the engine does after the
// page has seen it.
function page() {
  const listeners = { window: {}, document: {} };
  const on = (where) => ({
    addEventListener: (type, listener) => (listeners[where][type] ??= []).push(listener),
    removeEventListener: (type, listener) =>
      (listeners[where][type] = (listeners[where][type] ?? []).filter((l) => l !== listener)),
  });
  const element = (name, parentElement = null) => ({
    name,
    parentElement,
    focus: () => focus(elements[name]),
    getClientRects: () => [{}],
    closest: (selector) => (selector === 'dialog' && name.startsWith('dialog') ? elements.dialog : null),
  });
  const elements = {};
  for (const name of ['body', 'row A', 'row B', 'filter', 'New', 'dialog', 'dialog field', 'pane home']) elements[name] = element(name);
  elements.terminal = element('terminal');
  elements['terminal input'] = element('terminal input', elements.terminal);
  const doc = {
    ...on('document'),
    activeElement: elements.body,
    openDialog: null,
    homes: {},
    querySelector(selector) {
      if (selector === 'dialog[open]') return doc.openDialog;
      const home = /data-focus-home="([^"]+)"/.exec(selector)?.[1];
      return (home && doc.homes[home]) ?? null;
    },
  };
  const win = on('window');
  function dispatch(type, fields) {
    const event = { type, isTrusted: true, prevented: false, stopped: false, ...fields };
    event.preventDefault = () => (event.prevented = true);
    event.stopPropagation = () => (event.stopped = true);
    for (const where of ['window', 'document']) {
      if (event.stopped) break;
      for (const listener of [...(listeners[where][type] ?? [])]) listener(event);
    }
    return event;
  }
  function focus(target) {
    if (doc.activeElement === target) return;
    doc.activeElement = target;
    dispatch('focusin', { target });
  }
  const modifiers = { ctrlKey: false, altKey: false, metaKey: false, shiftKey: false };
  return {
    doc,
    win,
    elements,
    focus,
    // The keys of `names` made one a millisecond from `from`, down and up, as the engine hands them
    // over; answers the keydown events. Keys the page left alone reach what has the focus.
    type(names, from, fields = {}) {
      return names.map((name, i) => {
        const code = name.length === 1 ? `Key${name}` : name;
        const down = dispatch('keydown', { key: name, code, timeStamp: from + i, ...modifiers, ...fields });
        if (!down.stopped && !down.prevented) (doc.activeElement.got ??= []).push(name);
        dispatch('keyup', { key: name, code, timeStamp: from + i + 0.5, ...modifiers, ...fields });
        return down;
      });
    },
    key: (name, timeStamp, fields = {}) =>
      dispatch(fields.type ?? 'keydown', { key: name, code: name.length === 1 ? `Key${name}` : name, timeStamp, ...modifiers, ...fields }),
    press(target, timeStamp) {
      const event = dispatch('pointerdown', { timeStamp });
      focus(target);
      return event;
    },
    stop: watchKeyboard(doc, win),
  };
}

const line = (text) => [...text].map((c) => (c === '\r' ? 'Enter' : c));

test('a key gives a shell its text only where every terminal agrees on it, and an open terminal what it would send', () => {
  const key = (name, modifiers = {}) => ({ key: name, ctrlKey: false, altKey: false, metaKey: false, shiftKey: false, ...modifiers });
  // Each case: the key, its modifiers, its text for any shell, what an open terminal sends (normal
  // cursor keys, then application cursor keys).
  const cases = [
    ['e', {}, 'e', 'e', 'e'],
    ['#', { shiftKey: true }, '#', '#', '#'],
    ['é', {}, 'é', 'é', 'é'],
    ['😀', {}, '😀', '😀', '😀'],
    [' ', {}, ' ', ' ', ' '],
    ['Enter', {}, '\r', '\r', '\r'],
    ['Backspace', {}, '\x7f', '\x7f', '\x7f'],
    ['c', { ctrlKey: true }, '\x03', '\x03', '\x03'],
    ['D', { ctrlKey: true, shiftKey: true }, '\x04', '\x04', '\x04'],
    ['Tab', {}, null, '\t', '\t'],
    ['Tab', { shiftKey: true }, null, '\x1b[Z', '\x1b[Z'],
    ['Tab', { ctrlKey: true }, null, null, null],
    ['Escape', {}, null, '\x1b', '\x1b'],
    ['ArrowUp', {}, null, '\x1b[A', '\x1bOA'],
    ['ArrowLeft', { ctrlKey: true }, null, '\x1b[1;5D', '\x1b[1;5D'],
    ['Home', {}, null, '\x1b[H', '\x1bOH'],
    ['Delete', {}, null, '\x1b[3~', '\x1b[3~'],
    ['PageUp', { shiftKey: true }, null, '\x1b[5;2~', '\x1b[5;2~'],
    ['F5', {}, null, null, null],
    ['Dead', {}, null, null, null],
    ['x', { altKey: true }, null, '\x1bx', '\x1bx'],
    ['[', { ctrlKey: true }, null, null, null],
    ['a', { isComposing: true }, null, null, null],
  ];
  for (const [name, modifiers, text, normal, application] of cases) {
    const what = `${name} ${JSON.stringify(modifiers)}`;
    assert.equal(keyText(key(name, modifiers)), text, what);
    assert.equal(shellKeyData(key(name, modifiers), false), normal, what);
    assert.equal(shellKeyData(key(name, modifiers), true), application, what);
  }
});

test('keys typed for a terminal and delivered after a press elsewhere go to that terminal, whole, or nowhere', () => {
  // Each case: what had the keyboard while the line was typed, whether a terminal there still
  // takes keys, where the press puts the focus, and what its shell then gets.
  const cases = [
    ['a terminal still open, a press on New', 'terminal input', true, 'New', 'touch keep-me\r'],
    ['a terminal still open, a press in the filter', 'terminal input', true, 'filter', 'touch keep-me\r'],
    ['a terminal the press closed', 'terminal input', false, 'row B', ''],
    ['a field', 'filter', false, 'row B', ''],
  ];
  for (const [what, owner, open, target, shell] of cases) {
    const p = page();
    p.focus(p.elements[owner]);
    let got = '';
    const end = keySink(p.elements.terminal, (event) => {
      got += shellKeyData(event, false) ?? '';
      return shellKeyData(event, false) !== null;
    });
    if (!open) end();
    // The first keys arrive in time; the press made after the rest overtakes them.
    p.type(line('touch '), 100);
    p.press(p.elements[target], 300);
    const late = p.type(line('keep-me\r'), 200);
    assert.ok(late.every((event) => event.stopped && event.prevented), `${what}: the late keys reach nothing else`);
    assert.deepEqual(p.elements[target].got, undefined, `${what}: what the press focused got nothing`);
    assert.equal(got, owner === 'terminal input' ? shell.slice('touch '.length) : '', what);
    // What the user types after the press is for what it focused.
    p.type(['x'], 400);
    assert.deepEqual(p.elements[target].got, ['x'], `${what}: keys after the press`);
    p.stop();
  }
});

test('a late key the terminal cannot take drops the rest of the line, and a press that moved nothing changes nothing', () => {
  let p = page();
  p.focus(p.elements['terminal input']);
  const sent = [];
  keySink(p.elements.terminal, (event) => shellKeyData(event, false) !== null && sent.push(event.key) > 0);
  p.press(p.elements.New, 300);
  p.type(['a', 'F5', 'b', 'Enter'], 200);
  assert.deepEqual(sent, ['a'], 'never a line with a hole in it');
  p.stop();

  p = page();
  p.focus(p.elements.filter);
  p.press(p.elements.filter, 300);
  const keys = p.type(['a', 'b'], 200);
  assert.ok(keys.every((event) => !event.stopped), 'the keys go where the focus still is');
  assert.deepEqual(p.elements.filter.got, ['a', 'b']);
  p.stop();
});

test('a key held down before a press keeps belonging, repeats and all, to what had the keyboard', () => {
  const p = page();
  p.focus(p.elements['terminal input']);
  const sent = [];
  keySink(p.elements.terminal, (event) => sent.push(event.key) > 0);
  p.key('x', 100);
  p.press(p.elements['row B'], 700);
  const claim = claimKeyboard({ timeStamp: 701 }, { doc: p.doc });
  // Repeats made after the press, one with the engine's mark and one without.
  const repeats = [p.key('x', 720, { repeat: true }), p.key('x', 750)];
  assert.ok(repeats.every((event) => event.stopped), 'the row never sees them');
  assert.deepEqual(sent, ['x', 'x']);
  p.key('x', 760, { type: 'keyup' });
  // Pressed again after it came up, the key is a new one, made for the claim.
  p.key('x', 800);
  assert.equal(claim.take(), 'x');
  p.stop();
});

test('a claim starts at the press: keys rolled in before the release are its own, and a key it cannot keep means no claim', () => {
  // Each case: what happens between the press and the click that makes the claim, and what the
  // claim then answers once '-it' and Enter have been typed.
  const cases = [
    ['a pointer press, # typed before the release', (p) => {
      p.press(p.elements['row B'], 100);
      p.type(['#'], 110, { shiftKey: true });
    }, '#-it\r'],
    ['Space down on the row, # down, then Space up', (p) => {
      p.focus(p.elements['row B']);
      p.key(' ', 100);
      p.key('#', 110, { shiftKey: true });
      p.key(' ', 120, { type: 'keyup' });
      p.key('#', 130, { type: 'keyup', shiftKey: true });
    }, '#-it\r'],
    ['Enter on the row', (p) => {
      p.focus(p.elements['row B']);
      p.key('Enter', 100);
      p.key('Enter', 105, { type: 'keyup' });
    }, '-it\r'],
    ['a pointer press, Tab typed before the release', (p) => {
      p.press(p.elements['row B'], 100);
      p.type(['Tab'], 110);
    }, null],
  ];
  for (const [what, gesture, answer] of cases) {
    const p = page();
    gesture(p);
    const claim = claimKeyboard({ timeStamp: 140 }, { doc: p.doc });
    const typed = p.type(line('-it\r'), 200);
    assert.equal(typed.every((event) => event.prevented), answer !== null, `${what}: kept from the row`);
    assert.equal(claim.take(), answer, what);
    p.stop();
  }
});

test('a claim holds only while the focus stays where its gesture left it', () => {
  // Each case: what happens after the user typed '#echo hi' and Enter, and what the claim answers.
  const cases = [
    ['nothing else', () => {}, '#echo hi\r'],
    ['the page moved the focus, since the control that had it went', (p) => {
      carryClaim(() => p.focus(p.elements['pane home']));
      p.type(['!'], 450);
    }, '#echo hi\r!'],
    ['the focus moved on (Tab, a click, anything)', (p) => p.focus(p.elements.filter), null],
    ['the control went and the focus fell to nothing', (p) => (p.doc.activeElement = p.elements.body), null],
    ['a dialog opened', (p) => (p.doc.openDialog = p.elements.dialog), null],
    ['another pointer press', (p) => p.press(p.elements['row B'], 500), null],
    ['a key the shell cannot be given for sure', (p) => p.key('ArrowUp', 400), null],
    ['a newer gesture claimed the keyboard', (p) => claimKeyboard({ timeStamp: 450 }, { doc: p.doc }), null],
  ];
  for (const [what, then, answer] of cases) {
    const p = page();
    p.press(p.elements['row B'], 100);
    const claim = claimKeyboard({ timeStamp: 101 }, { doc: p.doc });
    assert.equal(claim.at, 100, 'the claim starts at the press');
    p.type(line('#echo hi\r'), 200, {});
    p.key('Shift', 300);
    then(p);
    assert.equal(claim.take(), answer, what);
    assert.equal(claim.take(), null, `${what}: taken once`);
    assert.equal(p.elements['row B'].got, undefined, `${what}: the row never got the keys`);
    p.stop();
  }
});

test('a claim made in a dialog follows the focus to its landing place when the dialog ends', () => {
  // Each case: the landing places on the page, where the focus ends, and what the claim answers.
  const cases = [
    ['the new pane is there', ['pane home'], 'pane home', 'cd project\r'],
    ['no landing place', [], null, null],
  ];
  for (const [what, homes, lands, answer] of cases) {
    const p = page();
    p.focus(p.elements['dialog field']);
    p.doc.openDialog = p.elements.dialog;
    p.key('Enter', 100);
    const claim = claimKeyboard({ timeStamp: 101 }, { doc: p.doc, landing: ['sandbox'] });
    p.key('Enter', 105, { type: 'keyup' });
    assert.equal(claim.dialog, p.elements.dialog);
    p.type(line('cd '), 200);
    if (homes.length > 0) p.doc.homes.sandbox = p.elements[homes[0]];
    // Closing the dialog hands the focus back to its opener first, as the engine does.
    const landed = claim.land(() => {
      p.doc.openDialog = null;
      p.focus(p.elements.New);
    });
    assert.equal(landed, lands !== null, what);
    if (lands !== null) assert.equal(p.doc.activeElement, p.elements[lands], what);
    p.type(line('project\r'), 300);
    assert.equal(p.elements['dialog field'].got, undefined, `${what}: the name never changed`);
    assert.equal(claim.take(), answer, what);
    p.stop();
  }
});

test('a display clock that starts again from zero starts a new count instead of refusing every key', () => {
  const p = page();
  p.focus(p.elements['terminal input']);
  p.press(p.elements.filter, 4_294_967_000);
  // After the wrap the stamps are small again: the keys are the filter's, as typed.
  const keys = p.type(['a', 'b'], 5);
  assert.ok(keys.every((event) => !event.stopped));
  assert.deepEqual(p.elements.filter.got, ['a', 'b']);
  // And a press after the wrap is a press as before.
  p.press(p.elements['row B'], 100);
  p.type(['c'], 50);
  assert.deepEqual(p.elements['row B'].got, undefined);
  p.stop();
});
