// Whose key is it. The engine hands a pointer press to the page ahead of key events typed before
// it and still queued (under load they waited more than 4 s), so the order keys arrive in says
// little of where the user aimed them. Every input event carries the time it was made, and a key
// belongs to what had the keyboard when it was made:
// - a key made before a pointer press that moved the keyboard goes to the terminal that had the
//   keyboard then, in order, as if no press had come; when that was anything else, or the terminal
//   is gone, it goes nowhere. Never to what the press focused;
// - a key held down keeps belonging, repeats and all, to what had the keyboard when it went down;
// - a gesture that opens something wanting the keyboard later (a terminal) claims the keys typed
//   from its press on for that thing (claimKeyboard).

// The display's clock counts milliseconds in 32 bits and starts again from 0 after 49.7 days. No
// event is delivered anywhere near this late, so a stamp this far below the latest one is a new count.
const newCount = 10 * 60 * 1000;
// Presses older than this can have no key still on its way to the page.
const pressMemory = 60 * 1000;
// An engine that does not mark repeats still sends them far closer together than this.
const repeatGap = 1000;
// Keys kept since the latest press: past a long line of them, a claim is no longer made.
const typedMemory = 4096;

const modifierKeys = new Set(['Shift', 'Control', 'Alt', 'Meta', 'AltGraph', 'CapsLock', 'NumLock']);

const noPress = { at: -Infinity };

function fresh() {
  return {
    latest: -Infinity,
    // By key code, while the key is down: when it went down, and its latest repeat.
    down: new Map(),
    // Pointer presses of the last while, oldest first: when, what had the keyboard just before,
    // and whether a key sent on to that owner was refused (the ones after it are dropped too).
    presses: [],
    // The latest press of any kind (pointer, or Space or Enter, which press what they are on) and
    // the keys that reached the page since: their text for a shell, or null for a key a shell
    // cannot be given for sure.
    press: noPress,
    typed: [],
  };
}
let state = fresh();

// The text a key gives a shell in any terminal, for the few keys that are the same in every
// terminal mode: printable characters, Enter, Backspace and Ctrl+letter. Null for every other key
// (Tab and Escape move or cancel on a page, arrows depend on the terminal's mode, composition is
// the input method's).
export function keyText(event) {
  if (event.isComposing || event.altKey || event.metaKey) return null;
  return plainText(event.key, event.ctrlKey);
}

function plainText(key, ctrl) {
  if (ctrl) return /^[a-z]$/i.test(key) ? String.fromCharCode(key.toLowerCase().charCodeAt(0) - 96) : null;
  if (key === 'Enter') return '\r';
  if (key === 'Backspace') return '\x7f';
  return [...key].length === 1 ? key : null;
}

const cursorKeys = { ArrowUp: 'A', ArrowDown: 'B', ArrowRight: 'C', ArrowLeft: 'D', Home: 'H', End: 'F' };
const editingKeys = { Insert: 2, Delete: 3, PageUp: 5, PageDown: 6 };

// What a key sends to the shell of an open terminal whose cursor keys are in application mode or
// not, as the emulator itself sends it; null for a key it would not send (a function key, the
// way-out keys, an input method's composition).
export function shellKeyData(event, applicationCursor) {
  const { key, shiftKey: shift, altKey: alt, ctrlKey: ctrl } = event;
  if (event.isComposing || event.metaKey) return null;
  const modifiers = (shift ? 1 : 0) + (alt ? 2 : 0) + (ctrl ? 4 : 0);
  if (key in cursorKeys) {
    if (modifiers > 0) return `\x1b[1;${modifiers + 1}${cursorKeys[key]}`;
    return `${applicationCursor ? '\x1bO' : '\x1b['}${cursorKeys[key]}`;
  }
  if (key in editingKeys) return `\x1b[${editingKeys[key]}${modifiers > 0 ? `;${modifiers + 1}` : ''}~`;
  if (key === 'Tab') return ctrl || alt ? null : shift ? '\x1b[Z' : '\t';
  if (key === 'Escape') return modifiers === 0 ? '\x1b' : null;
  const text = plainText(key, ctrl);
  if (text === null) return null;
  return alt ? `\x1b${text}` : text;
}

// When the key of `event` was made: a repeat, or the key's release, counts from when it went down.
function madeAt(event) {
  const code = event.code || event.key;
  const held = state.down.get(code);
  if (event.type === 'keyup') {
    state.down.delete(code);
    return held?.at ?? event.timeStamp;
  }
  if (held !== undefined && (event.repeat || event.timeStamp - held.last < repeatGap)) {
    held.last = event.timeStamp;
    return held.at;
  }
  state.down.set(code, { at: event.timeStamp, last: event.timeStamp });
  return event.timeStamp;
}

function noteStamp(stamp) {
  if (stamp < state.latest - newCount) {
    current?.release();
    state = fresh();
  }
  state.latest = Math.max(state.latest, stamp);
}

// Where each open terminal takes keys sent on to it: by the element it draws in.
const sinks = new WeakMap();

// Lets keys made while the focus was inside `element` reach `deliver` after the focus has gone.
// `deliver(event)` answers whether it took the key. Answers the function that ends it.
export function keySink(element, deliver) {
  sinks.set(element, deliver);
  return () => {
    if (sinks.get(element) === deliver) sinks.delete(element);
  };
}

function sinkOf(owner) {
  for (let at = owner; at; at = at.parentElement) {
    const deliver = sinks.get(at);
    if (deliver !== undefined) return deliver;
  }
  return null;
}

// A key made before `press` moved the keyboard: it never reaches what has the keyboard now.
function sendOn(event, press) {
  event.preventDefault();
  event.stopPropagation();
  if (event.type !== 'keydown' || press.refused || modifierKeys.has(event.key)) return;
  const deliver = sinkOf(press.owner);
  // Past a key the owner cannot take, the rest of the line goes nowhere either: a shell never
  // gets a line with a hole in it.
  if (deliver === null || !deliver(event)) press.refused = true;
}

// Watches the keys and presses of `doc`'s window from before anything else on the page sees them.
// Answers the function that stops it.
export function watchKeyboard(doc = document, win = window) {
  state = fresh();
  const onkey = (event) => {
    if (!event.isTrusted) return;
    noteStamp(event.timeStamp);
    const made = madeAt(event);
    const press = state.presses.find((candidate) => candidate.at > made);
    if (press !== undefined && press.owner !== doc.activeElement) return sendOn(event, press);
    if (event.type !== 'keydown') return;
    // The repeats of the key that made the claim's gesture are not typed for what opens.
    if (current !== null && made > current.at && current.hold(event)) return;
    if ((event.key === ' ' || event.key === 'Enter') && made === event.timeStamp) {
      state.press = { at: made };
      state.typed = [];
    } else if (made > state.press.at && !modifierKeys.has(event.key)) {
      // Past a line's worth, what follows the press is too long to be kept whole for a shell.
      if (state.typed.length < typedMemory) state.typed.push(keyText(event));
      else state.typed = [null];
    }
  };
  const onpointer = (event) => {
    if (!event.isTrusted) return;
    noteStamp(event.timeStamp);
    const press = { at: event.timeStamp, owner: doc.activeElement, refused: false };
    state.presses = [...state.presses.filter((earlier) => earlier.at > press.at - pressMemory), press];
    state.press = press;
    state.typed = [];
    if (current !== null && press.at > current.at) current.release();
  };
  // Keys let go of while the window was away come up without a word to the page.
  const onblur = () => state.down.clear();
  win.addEventListener('keydown', onkey, true);
  win.addEventListener('keyup', onkey, true);
  win.addEventListener('pointerdown', onpointer, true);
  win.addEventListener('blur', onblur);
  return () => {
    win.removeEventListener('keydown', onkey, true);
    win.removeEventListener('keyup', onkey, true);
    win.removeEventListener('pointerdown', onpointer, true);
    win.removeEventListener('blur', onblur);
  };
}

// The one claim alive: a newer gesture ends the older one.
let current = null;

// Claims the keyboard for something that opens later (a terminal, once its shell is there), for
// the user's gesture `event` (the click or key that chose it, or the form submitted to create it).
// The claim starts at the gesture's press, so keys rolled in between the press and the release
// are the claim's too.
//
// It holds only while the focus stays where the gesture left it: any focus change, another pointer
// press, a dialog opening, or a key it cannot keep for a shell ends it (and so does such a key
// typed since the press: no claim is made then). Until then the keys typed are kept for what
// opens and do nothing where the focus is; `take` answers them whole, or null once the claim has
// ended, so the shell gets everything typed since the press or nothing, never a tail.
//
// `landing` names the places (`data-focus-home`) the focus goes to when the dialog the gesture was
// made in ends while the claim holds (land): the claim follows it there, and no button of the page
// behind the dialog holds the keyboard meanwhile.
export function claimKeyboard(event, { doc = document, landing = [] } = {}) {
  current?.release();
  const at = state.press === noPress ? event.timeStamp : state.press.at;
  let left = doc.activeElement;
  const dialog = left?.closest?.('dialog') ?? null;
  let alive = !state.typed.includes(null);
  let keys = alive ? state.typed.join('') : '';
  let moving = false;

  const otherDialog = () => {
    const open = doc.querySelector('dialog[open]');
    return open !== null && open !== dialog;
  };
  const onfocus = () => {
    if (!moving) release();
  };
  function release() {
    if (!alive) return;
    alive = false;
    doc.removeEventListener('focusin', onfocus, true);
    if (current === claim) current = null;
  }
  const claim = {
    at,
    dialog,
    // A key that reached the page while the claim lives: answers whether the claim kept it.
    hold(key) {
      if (!alive) return false;
      if (doc.activeElement !== left || otherDialog()) {
        release();
        return false;
      }
      if (modifierKeys.has(key.key)) return false;
      const text = keyText(key);
      if (text === null) {
        release();
        return false;
      }
      keys += text;
      key.preventDefault();
      key.stopPropagation();
      return true;
    },
    take() {
      const held = alive && doc.activeElement === left && !otherDialog();
      release();
      return held ? keys : null;
    },
    // Ends the claim's dialog by `close` (the engine may hand the focus back to the dialog's
    // opener meanwhile) and moves the focus to the first of the landing places on the page, where
    // the claim goes on; answers whether it did.
    land(close) {
      if (!alive) return false;
      moving = true;
      try {
        close();
        for (const name of landing) {
          const place = doc.querySelector(`[data-focus-home="${name}"]`);
          if (place === null || place.getClientRects().length === 0) continue;
          place.focus();
          if (doc.activeElement !== place) continue;
          left = place;
          return true;
        }
      } finally {
        moving = false;
      }
      release();
      return false;
    },
    // Runs `move`, the page's own move of the focus, after which the claim holds where it went.
    carry(move) {
      moving = true;
      try {
        return move();
      } finally {
        moving = false;
        if (alive) left = doc.activeElement;
      }
    },
    release,
  };
  if (alive) {
    doc.addEventListener('focusin', onfocus, true);
    current = claim;
  }
  return claim;
}

// Runs `move`, a move of the focus the page makes by itself because the control that had it went
// (a Create button disabled while its creation runs): the live claim follows the focus.
export const carryClaim = (move) => (current === null ? move() : current.carry(move));

// The live claim made by a gesture in `dialog`, or null.
export const claimMadeIn = (dialog) => (current !== null && current.dialog === dialog ? current : null);
