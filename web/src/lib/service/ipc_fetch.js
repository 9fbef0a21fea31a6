// A fetch over the command bridge: the request goes to native code with `api_fetch`, which sends it
// to the service with the real key and streams the answer back as head, chunk and end (or error)
// events; `api_abort` cancels it.
//
// A chunk's delivery answers a promise while the body's stream is at its high-water mark
// (`bodyHighWaterMark` unread bytes); the promise settles once the reader has made room again, so
// a sender that waits for the answer is paced by the page's reader.
import { Channel, invoke } from '../bridge.js';
import { base64ToBytes, bytesToBase64 } from './base64.js';

// Request numbers of this page load: never 0, never repeated.
let lastRequestId = 0;

const nullBodyStatus = new Set([204, 304]);

// Unread bytes the body's stream holds before native code is asked to wait.
export const bodyHighWaterMark = 4 << 20;

// A byte stream where the engine has one; otherwise a stream of byte chunks counted by length.
export const byteStreams = (() => {
  try {
    new ReadableStream({ type: 'bytes' }).cancel();
    return true;
  } catch {
    return false;
  }
})();

// The body's stream and its controller. The engine may keep a response's body stream, and the
// source it was made from, after the page has let go of the response (WebKit holds them from the
// window for as long as the page lives): the source reaches the fetch only through `hooks`, and
// not at all once `release` has been called.
function bodySource(hooks) {
  let controller;
  const source = {
    start(c) {
      controller = c;
    },
    pull() {
      hooks?.pull();
    },
    cancel() {
      hooks?.cancel();
    },
  };
  const stream = byteStreams
    ? new ReadableStream({ type: 'bytes', ...source }, { highWaterMark: bodyHighWaterMark })
    : new ReadableStream(source, new ByteLengthQueuingStrategy({ highWaterMark: bodyHighWaterMark }));
  return {
    stream,
    controller,
    release() {
      hooks = null;
    },
  };
}

async function bodyBytes(body) {
  return new Uint8Array(await new Response(body).arrayBuffer());
}

export async function ipcFetch(input, options = {}) {
  const request = input instanceof Request ? input : null;
  const url = request ? request.url : String(input);
  const method = (options.method ?? request?.method ?? 'GET').toUpperCase();
  const headers = [...new Headers(options.headers ?? request?.headers ?? undefined)];
  let body = null;
  if (options.body !== undefined && options.body !== null) {
    body = bytesToBase64(await bodyBytes(options.body));
  } else if (request && request.method !== 'GET' && request.body !== null) {
    body = bytesToBase64(new Uint8Array(await request.arrayBuffer()));
  }
  const signal = options.signal ?? request?.signal;
  if (signal?.aborted) throw signal.reason;

  lastRequestId += 1;
  const id = lastRequestId;
  let finished = false;
  let headCame = false;
  // Deliveries waiting for room in the body's stream.
  const waiting = [];
  const roomAgain = () => waiting.splice(0).forEach((answer) => answer());
  const channel = new Channel();
  const abortNative = () => invoke('api_abort', { id }).catch(() => {});
  const { stream: bodyStream, controller, release } = bodySource({
    pull: roomAgain,
    cancel() {
      if (finished) return;
      finish();
      abortNative();
    },
  });
  function finish() {
    finished = true;
    channel.close();
    signal?.removeEventListener('abort', onAbort);
    release();
    roomAgain();
  }

  let resolve;
  let reject;
  const answer = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  const fail = (reason) => {
    finish();
    if (headCame) controller.error(reason);
    else reject(reason);
  };
  function onAbort() {
    if (finished) return;
    abortNative();
    fail(signal.reason);
  }

  channel.onmessage = (event) => {
    if (finished) return;
    switch (event.kind) {
      case 'head': {
        headCame = true;
        const noBody = method === 'HEAD' || nullBodyStatus.has(event.status);
        try {
          resolve(new Response(noBody ? null : bodyStream, { status: event.status, headers: event.headers }));
        } catch (e) {
          // A status or header the platform's response cannot carry.
          headCame = false;
          abortNative();
          fail(new TypeError(e.message));
        }
        break;
      }
      case 'chunk': {
        const bytes = base64ToBytes(event.data);
        if (bytes.length > 0) controller.enqueue(bytes);
        // The answer to this delivery says when the stream has room for more.
        if (controller.desiredSize > 0) return undefined;
        return new Promise((answer) => waiting.push(answer));
      }
      case 'end':
        finish();
        controller.close();
        break;
      default:
        fail(new TypeError(event.message));
    }
  };
  signal?.addEventListener('abort', onAbort);

  invoke('api_fetch', { request: { id, method, url, headers, body }, onEvent: channel }).catch((text) => {
    // Native code refused before sending anything (no service stored, malformed arguments): no
    // event will come, so the answer would wait for ever.
    if (!finished && !headCame) fail(new TypeError(String(text)));
  });
  return answer;
}
