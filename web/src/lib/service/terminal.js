// The sandbox terminal over a WebSocket the page opens itself: JSON frames both ways.
import { bytesToBase64 } from './base64.js';
import { SallowfenError } from './errors.js';
import { maxPendingTerminalFrames } from './limits.js';

const encoder = new TextEncoder();

// The bytes of what stdin is given: a text as UTF-8, a buffer or any view of one byte for byte.
function asBytes(data) {
  if (typeof data === 'string') return encoder.encode(data);
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError('stdin takes a text, an ArrayBuffer or a view of one');
}

// The terminal's WebSocket address under a sandbox token's URL.
export function agentSocketUrl(tokenUrl, path) {
  const ws = tokenUrl.replace(/^http:/, 'ws:').replace(/^https:/, 'wss:');
  return (ws.endsWith('/') ? ws.slice(0, -1) : ws) + path;
}

export function agentSocketProtocols(token) {
  return ['sallowfen', `sallowfen-token.${token}`];
}

// One reader takes the frames out of `events` in order; more than the bound of unread frames fails
// the session rather than growing the page's memory.
export class TerminalSession {
  constructor(socket) {
    this.socket = socket;
    this.pending = [];
    this.wake = null;
    this.ended = false;
    this.failure = null;
    this.stdin = {
      write: (data) => this.send({ type: 'stdin', bytes: bytesToBase64(asBytes(data)) }),
    };
    socket.addEventListener('message', (event) => this.received(event.data));
    socket.addEventListener('close', () => {
      this.ended = true;
      this.wakeReader();
    });
  }

  received(data) {
    if (this.ended) return;
    try {
      if (typeof data !== 'string') throw new TypeError('not text');
      this.pending.push(JSON.parse(data));
    } catch {
      this.fail(new SallowfenError(0, 'agent_protocol', 'Invalid terminal frame'));
    }
    if (!this.ended && this.pending.length > maxPendingTerminalFrames) {
      this.fail(new SallowfenError(0, 'agent_backpressure', 'Terminal consumer fell behind'));
    }
    this.wakeReader();
  }

  fail(error) {
    this.failure = error;
    this.socket.close();
    this.ended = true;
  }

  wakeReader() {
    const wake = this.wake;
    this.wake = null;
    wake?.();
  }

  async *events() {
    while (!this.ended || this.pending.length > 0) {
      if (this.failure) throw this.failure;
      if (this.pending.length > 0) {
        yield this.pending.shift();
      } else {
        await new Promise((resolve) => {
          this.wake = resolve;
        });
      }
    }
    if (this.failure) throw this.failure;
  }

  send(frame) {
    this.socket.send(JSON.stringify(frame));
  }

  resize(cols, rows) {
    this.send({ type: 'resize', cols, rows });
  }

  signal(signal) {
    this.send({ type: 'signal', signal });
  }

  close() {
    this.socket.close();
  }
}
