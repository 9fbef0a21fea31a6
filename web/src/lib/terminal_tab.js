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

// The emulator's binary input (some mouse reports) is a text of one character per byte.
export const binaryBytes = (data) => Uint8Array.from(data, (c) => c.charCodeAt(0));

// Opens the emulator in `element` and the sandbox's terminal behind it. `load` answers the
// emulator's {Terminal, FitAddon}; `status` takes the status text; `failed` takes the failure's text
// when there is no emulator to write it in; `watchSize` calls its function on every size change of
// the element and answers a function that stops it. Answers the function that ends it all.
export function openTerminalTab({ load, box, element, tokens, status, failed, watchSize }) {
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
      term.open(element);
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
      term.focus();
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
