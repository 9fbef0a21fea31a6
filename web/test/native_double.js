// A stand-in for the native side of the command bridge: it records each invocation and lets the
// test answer it and send events on its channel, as native code does.
export function installNative() {
  const calls = [];
  const waiters = [];
  globalThis.webkit = {
    messageHandlers: {
      sf: {
        postMessage(text) {
          const { cmd, args } = JSON.parse(text);
          return new Promise((resolve) => {
            const call = {
              cmd,
              args,
              resolve: (ok = null) => resolve(JSON.stringify({ ok })),
              reject: (err) => resolve(JSON.stringify({ err })),
              send: (event) => globalThis.__sfDeliver(args.onEvent.__sfChannel, event),
            };
            calls.push(call);
            if (cmd === 'api_abort') call.resolve();
            waiters.splice(0).forEach((wake) => wake());
          });
        },
      },
    },
  };
  // The next invocation of `cmd` not taken yet.
  const taken = new Set();
  async function next(cmd = 'api_fetch') {
    for (;;) {
      const call = calls.find((c) => c.cmd === cmd && !taken.has(c));
      if (call) {
        taken.add(call);
        return call;
      }
      await new Promise((wake) => waiters.push(wake));
    }
  }
  return { calls, next };
}

export const b64 = (text) => Buffer.from(text).toString('base64');
