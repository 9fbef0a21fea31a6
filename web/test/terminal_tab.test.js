import { test } from 'node:test';
import assert from 'node:assert/strict';
import { failureLine } from '../src/lib/detail.js';
import { base64ToBytes } from '../src/lib/service/base64.js';
import { TerminalSession } from '../src/lib/service/terminal.js';
import { watchKeyboard } from '../src/lib/keyboard.js';
import { openTerminalTab } from '../src/lib/terminal_tab.js';
import { FakeSocket } from './socket_double.js';

// An emulator double: records what is written, and lets the test type and resize.
class FakeTerminal {
  static last = null;
  constructor(options) {
    this.options = options;
    this.cols = 100;
    this.rows = 30;
    this.written = [];
    this.handlers = { data: [], binary: [], resize: [] };
    this.disposed = false;
    this.focused = 0;
    this.keyHandler = null;
    this.modes = { applicationCursorKeysMode: false };
    this.textarea = {
      attributes: {},
      listeners: {},
      setAttribute(name, value) {
        this.attributes[name] = value;
      },
      addEventListener(type, listener) {
        this.listeners[type] = listener;
      },
      removeEventListener(type) {
        delete this.listeners[type];
      },
    };
    FakeTerminal.last = this;
  }
  on(kind, handler) {
    this.handlers[kind].push(handler);
    return { dispose: () => (this.handlers[kind] = this.handlers[kind].filter((h) => h !== handler)) };
  }
  onData(handler) {
    return this.on('data', handler);
  }
  onBinary(handler) {
    return this.on('binary', handler);
  }
  onResize(handler) {
    return this.on('resize', handler);
  }
  emit(kind, value) {
    for (const handler of this.handlers[kind]) handler(value);
  }
  loadAddon() {}
  attachCustomKeyEventHandler(handler) {
    this.keyHandler = handler;
  }
  open() {}
  focus() {
    this.focused += 1;
    this.textarea.listeners.focus?.();
  }
  input(data) {
    this.emit('data', data);
  }
  write(data) {
    this.written.push(typeof data === 'string' ? data : Buffer.from(data).toString());
  }
  dispose() {
    this.disposed = true;
  }
}
class FakeFit {
  fit() {}
}

const tick = () => new Promise((resolve) => setImmediate(resolve));

// Opens the tab on a box whose terminal is a session on a socket double (or whatever `terminal`
// answers), and keeps what the tab reports.
function openTab({ load = async () => ({ Terminal: FakeTerminal, FitAddon: FakeFit }), terminal, claim = null, element = {} } = {}) {
  const socket = new FakeSocket();
  const seen = { socket, statuses: [], failed: [], watching: 0, terminalCalls: [], left: [] };
  const box = {
    id: 'sb-1',
    terminal: async (size) => {
      seen.terminalCalls.push(size);
      return terminal ? terminal() : new TerminalSession(socket);
    },
  };
  seen.stop = openTerminalTab({
    load,
    box,
    element,
    tokens: () => ({ '--font-mono': 'Departure Mono', '--term-bg': '#050A2E' }),
    status: (text) => seen.statuses.push(text),
    failed: (text) => seen.failed.push(text),
    watchSize: () => {
      seen.watching += 1;
      return () => (seen.watching -= 1);
    },
    claim,
    leave: (way) => seen.left.push(way),
    describedBy: 'keys-hint',
  });
  return seen;
}

const until = async (probe) => {
  for (let i = 0; i < 100 && !probe(); i += 1) await tick();
  assert.ok(probe(), 'the tab got there');
};

test('typed text and the emulator binary input both reach stdin as their bytes', async () => {
  const seen = openTab();
  await until(() => seen.statuses.includes('pty'));
  assert.deepEqual(seen.terminalCalls, [{ cols: 100, rows: 30 }]);
  const term = FakeTerminal.last;
  assert.equal(term.options.theme.background, '#050A2E');
  term.emit('data', 'é');
  // A mouse report in the default encoding: bytes above 127, one per character.
  term.emit('binary', '\x1b[M \xff\x80');
  term.emit('resize', { cols: 90, rows: 20 });
  assert.deepEqual(seen.socket.sent, [
    { type: 'stdin', bytes: Buffer.from('é').toString('base64') },
    { type: 'stdin', bytes: Buffer.from([0x1b, 0x5b, 0x4d, 0x20, 0xff, 0x80]).toString('base64') },
    { type: 'resize', cols: 90, rows: 20 },
  ]);

  seen.stop();
  assert.equal(seen.socket.closed, true);
  assert.equal(term.disposed, true);
  assert.equal(seen.watching, 0, 'the size watch stopped');
  term.emit('data', 'x');
  assert.equal(seen.socket.sent.length, 3, 'no input after the tab is gone');
});

test('an emulator that cannot load or be made shows the failure instead of connecting forever', async () => {
  class Broken {
    constructor() {
      throw new Error('canvas unavailable');
    }
  }
  const cases = [
    [async () => Promise.reject(new TypeError('Importing a module script failed.')), 'Importing a module script failed.'],
    [async () => ({ Terminal: Broken, FitAddon: FakeFit }), 'canvas unavailable'],
  ];
  for (const [load, message] of cases) {
    const seen = openTab({ load });
    await until(() => seen.statuses.includes('failed'));
    assert.deepEqual(seen.failed, [`The terminal did not open: ${message}`]);
    assert.deepEqual(seen.terminalCalls, [], 'no connection without an emulator');
    seen.stop();
  }
});

test('a broken output frame shows the decoder own words in the red line', async () => {
  let decoderSaid = '';
  try {
    base64ToBytes('@@@');
  } catch (e) {
    decoderSaid = e.message;
  }
  assert.notEqual(decoderSaid, '');
  const seen = openTab();
  await until(() => seen.statuses.includes('pty'));
  seen.socket.frame(JSON.stringify({ type: 'output', stream: 'stdout', bytes: '@@@' }));
  await until(() => seen.statuses.includes('failed'));
  assert.deepEqual(FakeTerminal.last.written, [failureLine(decoderSaid)]);
  assert.equal(seen.socket.closed, true);
});

test('a connection that opens after the tab is gone is closed at once', async () => {
  let open;
  const socket = new FakeSocket();
  const seen = openTab({ terminal: () => new Promise((resolve) => (open = () => resolve(new TerminalSession(socket)))) });
  await until(() => open !== undefined);
  seen.stop();
  open();
  await until(() => socket.closed);
  assert.deepEqual(seen.statuses, []);
});

// A claim double (see claimKeyboard in keyboard.js): `typed` is what it answers, null once it ended.
function claimDouble(typed, at = 10) {
  const claim = { at, typed, taken: 0, released: 0 };
  claim.take = () => {
    claim.taken += 1;
    return claim.typed;
  };
  claim.release = () => (claim.released += 1);
  return claim;
}

test('the terminal takes the keyboard only through a claim that still holds, and the keys typed meanwhile go first and whole', async () => {
  const cases = [
    ['the user chose it and typed meanwhile', claimDouble('#echo UNCOMMENTED\r'), 1, ['#echo UNCOMMENTED\r', 'ls']],
    ['the user chose it and typed nothing', claimDouble(''), 1, ['ls']],
    ['the claim ended (the focus moved, a dialog, a key kept for the page)', claimDouble(null), 0, []],
    ['nobody chose it: a load, a refresh, an automatic selection', null, 0, []],
  ];
  for (const [what, claim, focused, stdin] of cases) {
    const seen = openTab({ claim });
    await until(() => seen.statuses.includes('pty'));
    const term = FakeTerminal.last;
    assert.equal(term.focused, focused, what);
    if (focused === 0 && claim === null) assert.equal(seen.socket.sent.length, 0, what);
    // What the user types once the keyboard is the terminal's, by a click in it if need be.
    term.focus();
    term.emit('data', 'ls');
    const sent = seen.socket.sent.map((frame) => Buffer.from(frame.bytes, 'base64').toString());
    assert.deepEqual(sent, focused ? stdin : ['ls'], what);
    if (claim !== null) assert.equal(claim.taken, 1, `${what}: taken once the shell is there`);
    seen.stop();
    if (claim !== null) assert.ok(claim.released > 0, `${what}: released`);
  }
});

test('keys typed in the terminal that arrive after a press elsewhere reach its shell while it is open', async () => {
  // The page's key watcher on doubles: the terminal's input field has the keyboard until a press
  // on a row, which the engine delivers before the rest of the line.
  const listeners = {};
  const win = { addEventListener: (type, l) => (listeners[type] = l), removeEventListener: () => {} };
  const frame = { parentElement: null };
  const input = { parentElement: frame };
  const doc = { activeElement: input, addEventListener() {}, removeEventListener() {} };
  const stopWatching = watchKeyboard(doc, win);
  const keyAt = (key, timeStamp) => {
    const event = { type: 'keydown', isTrusted: true, key, code: key, timeStamp, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false };
    event.preventDefault = () => {};
    event.stopPropagation = () => {};
    listeners.keydown(event);
    listeners.keyup({ ...event, type: 'keyup' });
  };
  const sent = (seen) => seen.socket.sent.map((frame) => Buffer.from(frame.bytes, 'base64').toString()).join('');

  const seen = openTab({ element: frame });
  await until(() => seen.statuses.includes('pty'));
  listeners.pointerdown({ isTrusted: true, timeStamp: 100 });
  doc.activeElement = { parentElement: null };
  for (const [i, key] of ['l', 's', 'ArrowUp', 'Enter'].entries()) keyAt(key, 50 + i);
  assert.equal(sent(seen), 'ls\x1b[A\r');
  // Once the terminal has gone, such keys go nowhere.
  doc.activeElement = input;
  seen.stop();
  listeners.pointerdown({ isTrusted: true, timeStamp: 300 });
  doc.activeElement = { parentElement: null };
  keyAt('x', 200);
  assert.equal(sent(seen), 'ls\x1b[A\r');
  stopWatching();
});

test('Ctrl+Tab leaves the terminal forward and Shift+Ctrl+Tab back, said in its description; every other key stays with the shell', async () => {
  const seen = openTab({ claim: claimDouble('') });
  await until(() => seen.statuses.includes('pty'));
  const term = FakeTerminal.last;
  assert.equal(term.textarea.attributes['aria-describedby'], 'keys-hint');
  const press = (type, key, modifiers = {}) => {
    const event = { type, key, ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, timeStamp: 100, ...modifiers, prevented: 0 };
    event.preventDefault = () => (event.prevented += 1);
    event.stopPropagation = () => {};
    return { kept: term.keyHandler(event), prevented: event.prevented };
  };
  const staying = [
    ['Tab', {}],
    ['Tab', { shiftKey: true }],
    ['Escape', {}],
    ['F6', {}],
    ['Tab', { ctrlKey: true, altKey: true }],
    ['i', { ctrlKey: true }],
  ];
  for (const [key, modifiers] of staying) {
    assert.deepEqual(press('keydown', key, modifiers), { kept: true, prevented: 0 }, `${key} ${JSON.stringify(modifiers)}`);
  }
  assert.deepEqual(seen.left, []);
  assert.deepEqual(press('keydown', 'Tab', { ctrlKey: true }), { kept: false, prevented: 1 });
  assert.deepEqual(press('keydown', 'Unidentified', { code: 'Tab', ctrlKey: true, shiftKey: true }), { kept: false, prevented: 1 });
  assert.deepEqual(seen.left, ['on', 'back']);
  for (const type of ['keypress', 'keyup']) {
    assert.deepEqual(press(type, 'Tab', { ctrlKey: true }), { kept: false, prevented: 0 }, type);
  }
  assert.deepEqual(seen.left, ['on', 'back'], 'one move per press');
  assert.deepEqual(seen.socket.sent, [], 'nothing reached the shell');
  seen.stop();
});
