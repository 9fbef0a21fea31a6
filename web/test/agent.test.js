import { test } from 'node:test';
import assert from 'node:assert/strict';
import { AgentLink } from '../src/lib/service/agent.js';
import { SallowfenError } from '../src/lib/service/errors.js';
import { TerminalSession } from '../src/lib/service/terminal.js';
import { CommandRun, ProcessHandle, parseDuration } from '../src/lib/service/process.js';
import { SandboxHandle } from '../src/lib/service/sandbox.js';
import { FakeSocket } from './socket_double.js';

const now = () => Date.now() / 1000;

// A transport whose token requests the test settles by hand, in any order.
function tokenTransport() {
  const requests = [];
  return {
    requests,
    request(path, method) {
      return new Promise((resolve, reject) => requests.push({ path, method, resolve, reject }));
    },
  };
}

const token = (name, expiresIn = 600, url = 'http://127.0.0.1:7000/') => ({
  url,
  token: name,
  expiresAt: now() + expiresIn,
  maxExecSeconds: 3600,
});
const tick = () => new Promise((resolve) => setImmediate(resolve));

test('callers at the same moment share one token request; a fresh token is reused', async () => {
  const transport = tokenTransport();
  const link = new AgentLink(transport, 'sb/1');
  const both = Promise.all([link.token(), link.token()]);
  assert.equal(transport.requests.length, 1);
  assert.deepEqual([transport.requests[0].path, transport.requests[0].method], ['/v1/sandboxes/sb%2F1/token', 'POST']);
  transport.requests[0].resolve(token('a'));
  assert.deepEqual((await both).map((t) => t.token), ['a', 'a']);
  assert.equal((await link.token()).token, 'a');
  assert.equal(transport.requests.length, 1);
});

test('a token expiring within 30 seconds is renewed', async () => {
  for (const [expiresIn, renewed] of [[29, true], [31, false]]) {
    const transport = tokenTransport();
    const link = new AgentLink(transport, 'sb-1');
    const first = link.token();
    transport.requests[0].resolve(token('old', expiresIn));
    await first;
    const second = link.token();
    assert.equal(transport.requests.length, renewed ? 2 : 1, `${expiresIn} s left`);
    transport.requests[1]?.resolve(token('new'));
    assert.equal((await second).token, renewed ? 'new' : 'old');
  }
});

test('a request overtaken by invalidate answers its callers but neither caches nor clears the newer one', async () => {
  const transport = tokenTransport();
  const link = new AgentLink(transport, 'sb-1');
  const older = link.token();
  link.invalidate();
  const newer = link.token();
  assert.equal(transport.requests.length, 2);
  transport.requests[0].resolve(token('old'));
  assert.equal((await older).token, 'old');
  await tick();
  const joined = link.token();
  assert.equal(transport.requests.length, 2, 'the newer request is still shared');
  transport.requests[1].resolve(token('new'));
  assert.equal((await newer).token, 'new');
  assert.equal((await joined).token, 'new');
  assert.equal((await link.token()).token, 'new');

  const failing = link;
  failing.invalidate();
  const refused = failing.token();
  transport.requests[2].reject(new SallowfenError(500, 'token_failed', 'no'));
  await assert.rejects(refused, /no/);
  const retried = failing.token();
  assert.equal(transport.requests.length, 4, 'a failed request is not kept');
  transport.requests[3].resolve(token('again'));
  assert.equal((await retried).token, 'again');
});

test('the terminal address follows the token URL, with the two subprotocols', async () => {
  const cases = [
    ['http://127.0.0.1:7000/', 'ws://127.0.0.1:7000/_sallowfen/terminal'],
    ['https://box.example:8443', 'wss://box.example:8443/_sallowfen/terminal'],
    ['http://127.0.0.1:7000/agent//', 'ws://127.0.0.1:7000/agent//_sallowfen/terminal'],
  ];
  for (const [url, expected] of cases) {
    const link = new AgentLink({ request: async () => token('tk', 600, url) }, 'sb-1');
    assert.deepEqual(await link.connection('/_sallowfen/terminal'), {
      url: expected,
      protocols: ['sallowfen', 'sallowfen-token.tk'],
    });
  }
});

test('a terminal sends its first size only when asked, filling in the other dimension', async () => {
  globalThis.WebSocket = FakeSocket;
  const link = new AgentLink({ request: async () => token('tk') }, 'sb-1');
  const cases = [
    [{ cols: 120 }, [{ type: 'resize', cols: 120, rows: 24 }]],
    [{ rows: 40 }, [{ type: 'resize', cols: 80, rows: 40 }]],
    [undefined, []],
  ];
  for (const [options, sent] of cases) {
    const session = await link.terminal(options);
    assert.equal(FakeSocket.last.binaryType, 'arraybuffer');
    assert.deepEqual(FakeSocket.last.sent, sent);
    session.stdin.write('ls\n');
    assert.deepEqual(FakeSocket.last.sent.at(-1), { type: 'stdin', bytes: Buffer.from('ls\n').toString('base64') });
  }
  FakeSocket.fails = true;
  await assert.rejects(link.terminal(), (e) => e.code === 'agent_socket' && e.message === 'Agent websocket failed');
  FakeSocket.fails = false;
});

test('stdin sends exactly the bytes it is given, whatever holds them', () => {
  const socket = new FakeSocket();
  const session = new TerminalSession(socket);
  const bytes = Uint8Array.from([0x1b, 0x5b, 0x4d, 0x20, 0xff, 0x80, 0x00]);
  const buffer = new ArrayBuffer(10);
  new Uint8Array(buffer).set(bytes, 2);
  const cases = [
    ['a text as UTF-8', 'é\n', Buffer.from('é\n')],
    ['bytes', bytes, bytes],
    ['an ArrayBuffer', bytes.slice().buffer, bytes],
    ['a view into part of a buffer', new Uint8Array(buffer, 2, bytes.length), bytes],
    ['a view of wider elements', new Uint16Array([0x0201, 0x0403]), Uint8Array.from([1, 2, 3, 4])],
    ['a data view', new DataView(buffer, 2, 3), bytes.subarray(0, 3)],
  ];
  for (const [what, given, expected] of cases) {
    session.stdin.write(given);
    assert.deepEqual(socket.sent.at(-1), { type: 'stdin', bytes: Buffer.from(expected).toString('base64') }, what);
  }
});

test('terminal frames come out in order and the sequence ends with the socket', async () => {
  const socket = new FakeSocket();
  const session = new TerminalSession(socket);
  const frames = session.events();
  const reading = frames.next();
  socket.frame('{"type":"output","stream":"stdout","bytes":"aGk="}');
  assert.deepEqual((await reading).value, { type: 'output', stream: 'stdout', bytes: 'aGk=' });
  socket.frame('{"type":"exit","result":{"code":0}}');
  socket.dispatchEvent(new Event('close'));
  assert.deepEqual((await frames.next()).value, { type: 'exit', result: { code: 0 } });
  assert.equal((await frames.next()).done, true);
});

test('a terminal fails on a frame that is not JSON text, or on the 129th unread frame', async () => {
  const cases = [
    [(s) => s.frame(new ArrayBuffer(4)), 'agent_protocol', 'Invalid terminal frame'],
    [(s) => s.frame('{"type":'), 'agent_protocol', 'Invalid terminal frame'],
    [(s) => { for (let i = 0; i < 129; i += 1) s.frame(`{"n":${i}}`); }, 'agent_backpressure', 'Terminal consumer fell behind'],
  ];
  for (const [feed, code, message] of cases) {
    const socket = new FakeSocket();
    const session = new TerminalSession(socket);
    feed(socket);
    assert.equal(socket.closed, true, message);
    await assert.rejects(session.events().next(), (e) => e instanceof SallowfenError && e.code === code && e.message === message);
  }
  const socket = new FakeSocket();
  const session = new TerminalSession(socket);
  for (let i = 0; i < 128; i += 1) socket.frame(`{"n":${i}}`);
  assert.equal(socket.closed, false, '128 unread frames are within the bound');
  assert.deepEqual((await session.events().next()).value, { n: 0 });
});

test('durations', () => {
  for (const [value, seconds] of [[30, 30], ['90s', 90], ['1.5m', 90], ['2h', 7200], ['1d', 86400], [0.5, 0.5]]) {
    assert.equal(parseDuration(value), seconds, String(value));
  }
  for (const value of [0, -1, Infinity, '10', '5 m', 'm', '-1s', null, undefined, '0s']) {
    assert.throws(() => parseDuration(value), { name: 'TypeError', message: 'Duration is positive seconds or a number followed by s, m, h or d' });
  }
});

// An agent link double answering a process's output frames.
function processLink(frames) {
  const link = {
    paths: [],
    raw: async (path) => {
      link.paths.push(path);
      return new Response(frames.map((f) => `${JSON.stringify(f)}\n`).join(''));
    },
  };
  return link;
}
const out = (stream, text) => ({ type: 'output', stream, bytes: Buffer.from(text).toString('base64') });
const commandRun = (frames, id = 'p1') => new CommandRun(new ProcessHandle(processLink(frames), { id })).result();

test('a command run collects its streams and needs an exit frame', async () => {
  const euro = Buffer.from('€');
  const result = await commandRun([
    out('stdout', 'hi '),
    { type: 'output', stream: 'stdout', bytes: euro.subarray(0, 1).toString('base64') },
    { type: 'output', stream: 'stdout', bytes: euro.subarray(1).toString('base64') },
    out('stderr', 'warn'),
    { type: 'exit', result: { code: 3, timedOut: false, killed: false, durationMs: 12, stderrTruncated: true } },
  ]);
  assert.deepEqual(result, {
    stdout: 'hi €', stderr: 'warn', code: 3, timedOut: false, killed: false, durationMs: 12,
    stdoutTruncated: false, stderrTruncated: true,
  });
  await assert.rejects(commandRun([out('stdout', 'x')]), (e) => e.code === 'exec_interrupted');
  await assert.rejects(commandRun([out('stdin', 'x')]), (e) => e.message === 'Unknown output stream');
});

test('a started command is a ProcessHandle whose output is read under its id', async () => {
  const requests = [];
  const link = new AgentLink({ request: async () => token('tk') }, 'sb-1');
  link.request = async (path, method, body, key) => {
    requests.push({ path, method, body, key });
    return { id: 'p/7', pid: 7 };
  };
  const started = await link.start(['true'], { cwd: '/work', timeout: '2m' });
  assert.ok(started instanceof ProcessHandle);
  assert.equal(started.id, 'p/7');
  assert.deepEqual(started.toJSON(), { id: 'p/7', pid: 7 });
  assert.deepEqual(requests[0].body, { cwd: '/work', command: ['true'], timeout: 120 });
  assert.match(requests[0].key, /^[0-9a-f-]{36}$/);
  await assert.rejects(link.start(['true'], { timeout: 1.5 }), {
    name: 'TypeError',
    message: 'Process timeout is a whole number of seconds',
  });

  const outputLink = processLink([{ type: 'exit', result: { code: 0 } }]);
  const run = new CommandRun(new ProcessHandle(outputLink, started.toJSON()));
  assert.equal((await run.result()).code, 0);
  assert.deepEqual(outputLink.paths, ['/_sallowfen/processes/p%2F7/output']);
});

// A sandbox whose agent answers through `route(method, path)`.
function templateSandbox(route, state = 'running') {
  const calls = [];
  const fetch = async (url, init) => {
    const path = new URL(url).pathname;
    calls.push(`${init.method} ${path}`);
    return route(init.method, path, init);
  };
  const transport = {
    fetch,
    request: async (path) => {
      calls.push(`POST ${path}`);
      return token(`t${calls.length}`);
    },
  };
  const view = { id: 'sb-1', state, workdir: '/w', templatePreview: { check: ['true'], port: 3000 } };
  return { handle: new SandboxHandle(transport, view), calls };
}

const frames = (...items) => new Response(items.map((f) => `${JSON.stringify(f)}\n`).join(''));
const exit = (code) => ({ type: 'exit', result: { code, timedOut: false, killed: false, durationMs: 1 } });

test('preview preparation retries a 503 with a fresh token, and fails at once on a failed check', async () => {
  let checks = 0;
  const { handle, calls } = templateSandbox((method, path) => {
    if (path === '/_sallowfen/health') return new Response('{}');
    if (path === '/_sallowfen/processes') {
      checks += 1;
      return checks === 1 ? new Response('busy', { status: 503 }) : Response.json({ id: 'p1' });
    }
    if (path.endsWith('/output')) return frames(exit(0));
    if (path === '/_sallowfen/ports') return Response.json({ port: 3000, url: 'http://preview/' });
    return new Response('', { status: 404 });
  });
  await handle.preparePreview();
  assert.equal(handle.previewUrl, 'http://preview/');
  assert.equal(calls.filter((c) => c.endsWith('/token')).length, 2, 'the 503 renewed the token');

  const failing = templateSandbox((method, path) => {
    if (path === '/_sallowfen/processes') return Response.json({ id: 'p1' });
    if (path.endsWith('/output')) return frames(exit(1));
    return new Response('{}');
  });
  await assert.rejects(failing.handle.preparePreview(), (e) =>
    e.code === 'template_not_ready' && e.message === 'The template readiness check failed' &&
    JSON.stringify(e.details) === '{"sandboxId":"sb-1","code":1,"timedOut":false}',
  );
  assert.equal(failing.calls.filter((c) => c === 'POST /_sallowfen/processes').length, 1);

  const asleep = templateSandbox(() => new Response('{}'), 'sleeping');
  await assert.rejects(asleep.handle.preparePreview(), { message: 'Template sandbox is not running' });
  assert.deepEqual(asleep.calls, []);
});
