// The page's side of the native command bridge. A command is posted to the "sf" script message
// handler as JSON text {cmd, args}; native code answers with JSON text {ok: value} or
// {err: text} (text keeps the order of an answer's keys), and a failing command rejects with
// that text as a plain string. Channels carry ordered messages from native
// code to the page: an argument holding a Channel is sent as {__sfChannel: id}, and native code
// delivers each message by calling the function installed below. When `onmessage` answers a
// promise, native code counts the message as taken only once that promise settles, which is how a
// channel's reader holds the sender back.

const channels = new Map();
let nextChannelId = 1;

if (!Object.hasOwn(globalThis, '__sfDeliver')) {
  Object.defineProperty(globalThis, '__sfDeliver', {
    value: (id, message) => channels.get(id)?.onmessage(message),
  });
}

export class Channel {
  constructor(onmessage = () => {}) {
    this.id = nextChannelId++;
    this.onmessage = onmessage;
    channels.set(this.id, this);
  }

  // Messages that arrive after this are dropped.
  close() {
    channels.delete(this.id);
  }

  toJSON() {
    return { __sfChannel: this.id };
  }
}

function nativeHandler() {
  return globalThis.webkit?.messageHandlers?.sf;
}

export function bridgeAvailable() {
  return nativeHandler() !== undefined;
}

export async function invoke(cmd, args = {}) {
  const handler = nativeHandler();
  if (handler === undefined) throw 'this window has no command bridge';
  const reply = JSON.parse(await handler.postMessage(JSON.stringify({ cmd, args })));
  if ('err' in reply) throw reply.err;
  return reply.ok;
}
