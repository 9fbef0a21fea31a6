import { test } from 'node:test';
import assert from 'node:assert/strict';
import v8 from 'node:v8';
import vm from 'node:vm';
import { b64, installNative } from './native_double.js';
import { bodyHighWaterMark, byteStreams, ipcFetch } from '../src/lib/service/ipc_fetch.js';

const native = installNative();
const url = 'http://127.0.0.1:7000/v1/echo';

// Sends one request, answers it with `events` and yields what the page got.
async function exchange(init, events) {
  const answer = ipcFetch(url, init);
  const call = await native.next();
  for (const event of events) call.send(event);
  call.resolve();
  return { call, answer };
}

test('request numbers start at 1 and grow by one with every call', async () => {
  const ids = [];
  for (let i = 0; i < 3; i += 1) {
    const { call, answer } = await exchange({}, [{ kind: 'head', status: 200, headers: [] }, { kind: 'end' }]);
    await answer;
    ids.push(call.args.request.id);
  }
  assert.deepEqual(ids, [1, 2, 3]);
});

test('the request reaches api_fetch as {id, method, url, headers, body}', async () => {
  const big = new Uint8Array(20_000).map((_, i) => (i * 7) % 256);
  const cases = [
    [{}, 'GET', [], null],
    [{ method: 'post', body: 'héllo' }, 'POST', [], b64('héllo')],
    [{ method: 'PUT', body: '' }, 'PUT', [], ''],
    [{ method: 'POST', body: big }, 'POST', [], Buffer.from(big).toString('base64')],
    [
      { method: 'delete', headers: { 'Content-Type': 'application/json', 'X-B': '2', 'x-a': '1' } },
      'DELETE',
      [['content-type', 'application/json'], ['x-a', '1'], ['x-b', '2']],
      null,
    ],
    [{ headers: [['Accept', 'a'], ['accept', 'b']] }, 'GET', [['accept', 'a, b']], null],
  ];
  for (const [init, method, headers, body] of cases) {
    const { call, answer } = await exchange(init, [{ kind: 'error', message: 'x' }]);
    await answer.catch(() => {});
    const { id, ...rest } = call.args.request;
    assert.ok(id > 0);
    assert.deepEqual(rest, { method, url, headers, body }, JSON.stringify(init).slice(0, 80));
  }
});

test('a request object gives its URL, method, headers and body', async () => {
  const request = new Request(url, { method: 'PATCH', headers: { 'X-One': '1' }, body: 'abc' });
  const answer = ipcFetch(request);
  const call = await native.next();
  call.send({ kind: 'error', message: 'x' });
  await answer.catch(() => {});
  assert.equal(call.args.request.method, 'PATCH');
  assert.equal(call.args.request.body, b64('abc'));
  assert.deepEqual(call.args.request.headers, [['content-type', 'text/plain;charset=UTF-8'], ['x-one', '1']]);
});

test('head, chunks and end make a response whose body streams', async () => {
  const { answer } = await exchange({}, [
    { kind: 'head', status: 201, headers: [['content-type', 'application/json'], ['x-n', '1']] },
    { kind: 'chunk', data: b64('{"a":') },
    { kind: 'chunk', data: b64('1}') },
    { kind: 'end' },
  ]);
  const response = await answer;
  assert.equal(response.status, 201);
  assert.equal(response.headers.get('x-n'), '1');
  assert.deepEqual(await response.json(), { a: 1 });
});

test('HEAD, 204 and 304 give no body although native code ends one', async () => {
  for (const [method, status] of [['HEAD', 200], ['GET', 204], ['GET', 304]]) {
    const { answer } = await exchange({ method }, [{ kind: 'head', status, headers: [] }, { kind: 'end' }]);
    const response = await answer;
    assert.equal(response.status, status);
    assert.equal(response.body, null, `${method} ${status}`);
  }
});

test('an error before the head rejects with a TypeError; after it, the body fails', async () => {
  const early = await exchange({}, [{ kind: 'error', message: 'refused: OtherHost' }]);
  await assert.rejects(early.answer, (e) => e instanceof TypeError && e.message === 'refused: OtherHost');

  const late = await exchange({}, [
    { kind: 'head', status: 200, headers: [['x-kept', 'yes']] },
    { kind: 'chunk', data: b64('par') },
    { kind: 'error', message: 'request or response body error' },
  ]);
  const response = await late.answer;
  assert.equal(response.status, 200);
  assert.equal(response.headers.get('x-kept'), 'yes');
  await assert.rejects(response.text(), (e) => e instanceof TypeError && e.message === 'request or response body error');
});

test('aborting the signal aborts the native request and fails the fetch with the reason', async () => {
  const before = new AbortController();
  const pending = ipcFetch(url, { signal: before.signal });
  const first = await native.next();
  before.abort(new Error('left the tab'));
  await assert.rejects(pending, /left the tab/);
  assert.deepEqual((await native.next('api_abort')).args, { id: first.args.request.id });
  first.send({ kind: 'head', status: 200, headers: [] }); // late events change nothing

  const after = new AbortController();
  const streaming = ipcFetch(url, { signal: after.signal });
  const second = await native.next();
  second.send({ kind: 'head', status: 200, headers: [] });
  const response = await streaming;
  after.abort(new Error('stopped'));
  await assert.rejects(response.arrayBuffer(), /stopped/);
  assert.deepEqual((await native.next('api_abort')).args, { id: second.args.request.id });

  const already = AbortSignal.abort(new Error('too late'));
  const count = native.calls.length;
  await assert.rejects(ipcFetch(url, { signal: already }), /too late/);
  assert.equal(native.calls.length, count, 'nothing is sent for a signal aborted beforehand');
});

test('cancelling the body aborts the native request', async () => {
  const streaming = ipcFetch(url);
  const call = await native.next();
  call.send({ kind: 'head', status: 200, headers: [] });
  call.send({ kind: 'chunk', data: b64('x') });
  const response = await streaming;
  await response.body.cancel();
  assert.deepEqual((await native.next('api_abort')).args, { id: call.args.request.id });
});

test('a refused invocation fails the fetch instead of leaving it pending', async () => {
  const answer = ipcFetch(url);
  (await native.next()).reject('sallowfen is not running yet');
  await assert.rejects(answer, (e) => e instanceof TypeError && e.message === 'sallowfen is not running yet');
});

test('a delivery answers a promise while the body stream is full, settled once the reader makes room', async () => {
  const streaming = ipcFetch(url);
  const call = await native.next();
  call.send({ kind: 'head', status: 200, headers: [] });
  const response = await streaming;
  const piece = Buffer.alloc(1 << 20, 7).toString('base64');
  const pieces = Math.ceil(bodyHighWaterMark / (1 << 20)) + 2;
  const answers = [];
  for (let i = 0; i < pieces; i += 1) answers.push(call.send({ kind: 'chunk', data: piece }));
  const settled = new Set();
  answers.forEach((a, i) => Promise.resolve(a).then(() => settled.add(i)));
  await new Promise((r) => setTimeout(r, 20));
  const full = answers.findIndex((a) => a instanceof Promise);
  assert.ok(full >= 0 && full < pieces - 1, 'a stream at its high-water mark answers a pending promise');
  for (let i = full; i < pieces; i += 1) assert.ok(!settled.has(i), `delivery ${i} is still unanswered`);

  // Reading makes room: the deliveries held back are answered, and no byte was lost.
  const reader = response.body.getReader();
  let read = 0;
  while (read < 3 << 20) read += (await reader.read()).value.byteLength;
  await new Promise((r) => setTimeout(r, 20));
  for (let i = 0; i < pieces; i += 1) assert.ok(settled.has(i), `delivery ${i} is answered once the page read`);
  call.send({ kind: 'end' });
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    read += value.byteLength;
  }
  assert.equal(read, pieces << 20);
});

test('a delivery held back is answered when the body is cancelled', async () => {
  const streaming = ipcFetch(url);
  const call = await native.next();
  call.send({ kind: 'head', status: 200, headers: [] });
  const response = await streaming;
  const big = Buffer.alloc(bodyHighWaterMark + 1, 1).toString('base64');
  const held = call.send({ kind: 'chunk', data: big });
  assert.ok(held instanceof Promise);
  await response.body.cancel();
  await held;
  assert.deepEqual((await native.next('api_abort')).args, { id: call.args.request.id });
});

test('the body is a byte stream where the engine has them', async () => {
  assert.ok(byteStreams, 'this runtime has byte streams');
  const streaming = ipcFetch(url);
  const call = await native.next();
  call.send({ kind: 'head', status: 200, headers: [] });
  call.send({ kind: 'chunk', data: b64('abcdef') });
  call.send({ kind: 'end' });
  const reader = (await streaming).body.getReader({ mode: 'byob' });
  const { value } = await reader.read(new Uint8Array(4));
  assert.equal(Buffer.from(value).toString(), 'abcd');
});

test('a body stream the engine keeps does not keep the response the page has let go of', async () => {
  // The engine keeps a response's body stream, with the source it was made from, as long as the
  // response lives (WebKit holds it from the window): if the source reached the response, neither
  // could ever go.
  v8.setFlagsFromString('--expose-gc');
  const collect = vm.runInNewContext('gc');
  const kept = [];
  const Engine = globalThis.ReadableStream;
  globalThis.ReadableStream = class extends Engine {
    constructor(source, strategy) {
      super(source, strategy);
      kept.push(source);
    }
  };
  try {
    const weak = await (async () => {
      const { answer } = await exchange({}, [
        { kind: 'head', status: 200, headers: [] },
        { kind: 'chunk', data: b64('{"sandboxes":[]}') },
        { kind: 'end' },
      ]);
      const response = await answer;
      assert.deepEqual(await response.json(), { sandboxes: [] });
      return new WeakRef(response);
    })();
    for (let i = 0; i < 3 && weak.deref() !== undefined; i += 1) {
      await new Promise((resolve) => setImmediate(resolve));
      collect();
    }
    assert.equal(kept.length, 1);
    assert.ok(weak.deref() === undefined, 'the response was collected');
  } finally {
    globalThis.ReadableStream = Engine;
  }
});
