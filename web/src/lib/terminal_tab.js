// The terminal tab's work apart from its markup: the emulator on the sandbox's terminal session.
import { errorText } from './errors.js';
import { failureLine, failureText, pumpTerminal } from './detail.js';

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

// The one key that leaves the terminal for the next control: Tab, Shift+Tab and Escape belong to
// the shell and the programs in it; Ctrl+Tab reaches no program in a terminal (it types a plain
// Tab), and it is the key that leaves a widget keeping Tab for itself elsewhere on this desktop.
export const wayOutKey = 'Ctrl+Tab';
export const isWayOut = (event) =>
  event.key === 'Tab' && event.ctrlKey && !event.shiftKey && !event.altKey && !event.metaKey;

// The emulator's binary input (some mouse reports) is a text of one character per byte.
export const binaryBytes = (data) => Uint8Array.from(data, (c) => c.charCodeAt(0));

// Opens the emulator in `element` and the sandbox's terminal behind it. `load` answers the
// emulator's {Terminal, FitAddon}; `status` takes the status text; `failed` takes the failure's text
// when there is no emulator to write it in; `watchSize` calls its function on every size change of
// the element and answers a function that stops it. Once the shell is there, the terminal takes the
// focus when `mayFocus` says so. The way-out key calls `leave`; the emulator's input field is
// described by the element of id `describedBy`. Answers the function that ends it all.
export function openTerminalTab({ load, box, element, tokens, status, failed, watchSize, mayFocus, leave, describedBy }) {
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
        if (!isWayOut(event)) return true;
        if (event.type === 'keydown') {
          event.preventDefault();
          event.stopPropagation();
          leave();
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
      listeners.push(term.onData((data) => session.stdin.write(data)));
      listeners.push(term.onBinary((data) => session.stdin.write(binaryBytes(data))));
      listeners.push(term.onResize(({ cols, rows }) => session.resize(cols, rows)));
      unwatch = watchSize(element, () => fit.fit());
      if (mayFocus()) term.focus();
      await pumpTerminal(session, { write: (bytes) => term.write(bytes), status });
    } catch (e) {
      if (stopped) return;
      status('failed');
      const message = errorText(e);
      if (term !== null) term.write(failureLine(message));
      else failed(failureText(message));
    }
  })();

  return () => {
    stopped = true;
    for (const listener of listeners) listener.dispose();
    unwatch?.();
    session?.close();
    term?.dispose();
  };
}
