// The terminal tab's work apart from its markup: the emulator on the sandbox's terminal session.
import { errorText } from './errors.js';
import { failureLine, failureText, pumpTerminal } from './detail.js';
import { keySink, shellKeyData } from './keyboard.js';

export const terminalTokens = Object.freeze(['--font-mono', '--term-bg', '--term-ink', '--term-prompt', '--term-error',
  '--term-ok', '--term-claw', '--term-box', '--term-muted', '--sea-soft']);

export function terminalOptions(t) {
  return {
    fontFamily: t['--font-mono'],
    fontSize: 13,
    lineHeight: 20 / 13,
    cursorStyle: 'block',
    cursorBlink: false,
    theme: {
      background: t['--term-bg'],
      foreground: t['--term-ink'],
      cursor: t['--term-prompt'],
      red: t['--term-error'],
      green: t['--term-ok'],
      magenta: t['--term-claw'],
      yellow: t['--term-box'],
      brightBlack: t['--term-muted'],
      selectionBackground: t['--sea-soft'],
    },
  };
}

// The keys that leave the terminal: Tab, Shift+Tab and Escape belong to the shell and the programs
// in it; Ctrl+Tab reaches no program in a terminal (it types a plain Tab), and it is the key that
// leaves a widget keeping Tab for itself elsewhere on this desktop. Ctrl+Tab goes on to the next
// control, Shift+Ctrl+Tab back to the one before (the terminal's tab), so the pane is one key away
// either way.
export const wayOutKey = 'Ctrl+Tab';
export const wayBackKey = 'Shift+Ctrl+Tab';
export function wayOut(event) {
  // With Shift and Ctrl held the engine names no key ("Unidentified"), only the Tab key's place.
  const tab = event.key === 'Tab' || event.code === 'Tab';
  if (!tab || !event.ctrlKey || event.altKey || event.metaKey) return null;
  return event.shiftKey ? 'back' : 'on';
}

// The emulator's binary input (some mouse reports) is a text of one character per byte.
export const binaryBytes = (data) => Uint8Array.from(data, (c) => c.charCodeAt(0));

// Opens the emulator in `element` and the sandbox's terminal behind it. `load` answers the
// emulator's {Terminal, FitAddon}; `status` takes the status text; `failed` takes the failure's text
// when there is no emulator to write it in; `watchSize` calls its function on every size change of
// the element and answers a function that stops it. `claim` is the user's claim on the keyboard for
// this terminal (see claimKeyboard in keyboard.js), or null: once the shell is there, the keys typed
// since the claim go to it whole and the terminal takes the focus, if the claim still holds. Keys
// typed in it that the engine delivers after a click elsewhere still reach its shell (keySink in
// keyboard.js). The way-out keys call `leave` with 'on' or 'back'; the emulator's input field is
// described by the element of id `describedBy`. Answers the function that ends it all.
export function openTerminalTab({ load, box, element, tokens, status, failed, watchSize, claim, leave, describedBy }) {
  let stopped = false;
  let term = null;
  let session = null;
  let unwatch = null;
  const listeners = [];

  (async () => {
    try {
      const { Terminal, FitAddon } = await load();
      if (stopped) return;
      term = new Terminal(terminalOptions(tokens()));
      const fit = new FitAddon();
      term.loadAddon(fit);
      term.attachCustomKeyEventHandler((event) => {
        const way = wayOut(event);
        if (way === null) return true;
        if (event.type === 'keydown') {
          event.preventDefault();
          event.stopPropagation();
          leave(way);
        }
        return false;
      });
      term.open(element);
      term.textarea?.setAttribute('aria-describedby', describedBy);
      fit.fit();
      // Tools that inspect the page (the window tests, the benchmark) read the emulator's buffer
      // through the element it draws in.
      Object.defineProperty(element, 'terminal', { value: term, configurable: true });

      const opened = await box.terminal({ cols: term.cols, rows: term.rows });
      if (stopped) {
        opened.close();
        return;
      }
      session = opened;
      status('pty');
      const typed = claim?.take() ?? null;
      if (typed !== null && typed !== '') session.stdin.write(typed);
      listeners.push(term.onData((data) => session.stdin.write(data)));
      listeners.push(term.onBinary((data) => session.stdin.write(binaryBytes(data))));
      listeners.push(term.onResize(({ cols, rows }) => session.resize(cols, rows)));
      const late = (event) => {
        const data = shellKeyData(event, term.modes.applicationCursorKeysMode);
        if (data !== null) term.input(data, true);
        return data !== null;
      };
      listeners.push({ dispose: keySink(element, late) });
      unwatch = watchSize(element, () => fit.fit());
      if (typed !== null) term.focus();
      await pumpTerminal(session, { write: (bytes) => term.write(bytes), status });
    } catch (e) {
      if (stopped) return;
      status('failed');
      const message = errorText(e);
      if (term !== null) term.write(failureLine(message));
      else failed(failureText(message));
    } finally {
      claim?.release();
    }
  })();

  return () => {
    stopped = true;
    claim?.release();
    for (const listener of listeners) listener.dispose();
    unwatch?.();
    session?.close();
    term?.dispose();
  };
}
