import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SallowfenError } from '../src/lib/service/errors.js';
import { readNdjson } from '../src/lib/service/ndjson.js';
import { ServiceClient } from '../src/lib/service/client.js';
import { AgentLink } from '../src/lib/service/agent.js';
import { SnapshotHandle } from '../src/lib/service/sandbox.js';

const traceparent = /^00-([0-9a-f]{32})-[0-9a-f]{16}-01$/;

// A fetch that records its requests and answers each with `answer(url, init)`.
function recordingFetch(answer) {
  const seen = [];
  const fetch = async (url, init) => {
    seen.push({ url, init, headers: Object.fromEntries(new Headers(init.headers)) });
    return answer(url, init);
  };
  return { fetch, seen };
}

const json = (status, body) =>
  new Response(body === undefined ? null : JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

test('service requests carry the key placeholder, the trace context and only the headers they need', async () => {
  const { fetch, seen } = recordingFetch(() => json(201, { id: 'sb-1', name: 'box-a', state: 'running' }));
  const client = new ServiceClient({ url: 'http://127.0.0.1:7000//', key: 'placeholder', fetch });
  await client.sandbox({ name: 'box-a', idempotencyKey: 'key-1' });
  await client.sandbox({ name: 'box-b', idempotencyKey: 'key-2', template: 'blank' });
  await client.templates().catch(() => {});

  const [plain, templated, templates] = seen;
  assert.equal(plain.url, 'http://127.0.0.1:7000/v1/sandboxes');
  assert.equal(plain.init.method, 'POST');
  assert.equal(plain.init.redirect, 'manual');
  assert.equal(plain.init.body, '{"name":"box-a"}');
  assert.equal(templated.init.body, '{"name":"box-b","template":"blank"}');
  assert.equal(plain.headers.authorization, 'Bearer placeholder');
  assert.equal(plain.headers['idempotency-key'], 'key-1');
  assert.equal(plain.headers['content-type'], 'application/json');
  assert.match(plain.headers.traceparent, traceparent);
  assert.notEqual(plain.headers.traceparent, templated.headers.traceparent);
  assert.deepEqual(Object.keys(templates.headers).sort(), ['authorization', 'traceparent']);
});

test('the base URL loses every trailing slash, as the native proxy counts it', async () => {
  for (const [base, expected] of [
    ['http://127.0.0.1:7000', 'http://127.0.0.1:7000/v1/sandboxes'],
    ['http://127.0.0.1:7000/', 'http://127.0.0.1:7000/v1/sandboxes'],
    ['http://127.0.0.1:7000///', 'http://127.0.0.1:7000/v1/sandboxes'],
    ['http://127.0.0.1:7000/api//', 'http://127.0.0.1:7000/api/v1/sandboxes'],
  ]) {
    const { fetch, seen } = recordingFetch(() => json(200, { sandboxes: [] }));
    await new ServiceClient({ url: base, key: 'k', fetch }).sandboxes();
    assert.equal(seen[0].url, expected, base);
  }
});

test('answers outside 200-299 become SallowfenErrors with the span trace id', async () => {
  const cases = [
    [json(404, { error: { code: 'not_found', message: 'no sandbox x', details: { id: 'x' } } }), 404, 'not_found', 'no sandbox x', { id: 'x' }],
    [new Response('<html>bad gateway</html>', { status: 502 }), 502, 'http_error', '', undefined],
    [json(409, { error: { code: 'name_taken' } }), 409, 'name_taken', '', undefined],
    [json(500, null), 500, 'http_error', '', undefined],
  ];
  for (const [response, status, code, message, details] of cases) {
    const { fetch, seen } = recordingFetch(() => response);
    const client = new ServiceClient({ url: 'http://s', key: 'k', fetch });
    const error = await client.sandboxes().then(() => null, (e) => e);
    assert.ok(error instanceof SallowfenError, code);
    assert.equal(error.name, 'SallowfenError');
    assert.deepEqual([error.status, error.code, error.message, error.details], [status, code, message, details]);
    assert.equal(error.traceId, traceparent.exec(seen[0].headers.traceparent)[1]);
  }
});

test('a transport failure keeps its type and gains the trace id; an empty success fails to parse', async () => {
  const failing = new ServiceClient({ url: 'http://s', key: 'k', fetch: async () => { throw new TypeError('error sending request'); } });
  const error = await failing.sandboxes().then(() => null, (e) => e);
  assert.ok(error instanceof TypeError);
  assert.match(error.traceId, /^[0-9a-f]{32}$/);

  const empty = new ServiceClient({ url: 'http://s', key: 'k', fetch: async () => new Response(null, { status: 204 }) });
  await assert.rejects(empty.sandboxes(), SyntaxError);
});

// A response whose body arrives in the given chunks; `cancelled` tells whether the reader gave up.
function chunkedResponse(chunks) {
  const state = { cancelled: false };
  const encoder = new TextEncoder();
  const pieces = chunks.map((c) => (typeof c === 'string' ? encoder.encode(c) : c));
  const body = new ReadableStream({
    pull(controller) {
      if (pieces.length === 0) controller.close();
      else controller.enqueue(pieces.shift());
    },
    cancel() {
      state.cancelled = true;
    },
  });
  return { response: new Response(body), state };
}

async function collect(iterable) {
  const out = [];
  for await (const value of iterable) out.push(value);
  return out;
}

test('newline-delimited JSON over chunked bodies', async () => {
  const euro = new TextEncoder().encode('{"s":"€"}\n');
  const cases = [
    [['{"a":1}\n{"a":2}\n'], [{ a: 1 }, { a: 2 }]],
    [['{"a":1}\n{"a":', '2}'], [{ a: 1 }, { a: 2 }]],
    [['\n  \n{"a":1}\r\n', '   ', '\n'], [{ a: 1 }]],
    [[euro.slice(0, 7), euro.slice(7)], [{ s: '€' }]],
    [[], []],
  ];
  for (const [chunks, values] of cases) {
    assert.deepEqual(await collect(readNdjson(chunkedResponse(chunks).response)), values, JSON.stringify(chunks));
  }
  assert.deepEqual(await collect(readNdjson(new Response(null))), []);
  await assert.rejects(collect(readNdjson(chunkedResponse(['{"a":1}\nnot json\n']).response)), SyntaxError);
});

test('a line budget bounds lines and unfinished remainders', async () => {
  for (const chunks of [['{"a":"0123456789"}\n'], ['{"a":', '"0123456789"']]) {
    await assert.rejects(collect(readNdjson(chunkedResponse(chunks).response, 10)), (e) =>
      e instanceof SallowfenError && e.code === 'output_overflow' && e.status === 0,
    );
  }
  assert.deepEqual(await collect(readNdjson(chunkedResponse(['{"a":1}\n']).response, 10)), [{ a: 1 }]);
});

test('a reader that stops early cancels the body', async () => {
  const { response, state } = chunkedResponse(['{"a":1}\n{"a":2}\n', '{"a":3}\n']);
  for await (const value of readNdjson(response)) {
    assert.deepEqual(value, { a: 1 });
    break;
  }
  assert.equal(state.cancelled, true);
});

test('sandbox agent errors default to agent_error, and a 204 answers nothing', async () => {
  const token = { url: 'http://s/', token: 'tok', expiresAt: Date.now() / 1000 + 600 };
  const answers = [new Response('oops', { status: 500 }), new Response(null, { status: 204 })];
  const { fetch, seen } = recordingFetch(() => answers.shift());
  const link = new AgentLink({ request: async () => token, fetch }, 'sb-1');
  await assert.rejects(link.request('/_sallowfen/ports', 'POST', 0), (e) =>
    e instanceof SallowfenError && e.status === 500 && e.code === 'agent_error' && e.message === '',
  );
  assert.equal(await link.request('/_sallowfen/x', 'DELETE'), undefined);
  assert.equal(seen[0].url, 'http://s/_sallowfen/ports');
  assert.equal(seen[0].init.body, '0', 'a falsy body is still sent');
  assert.equal(seen[0].headers.authorization, 'Bearer tok');
  assert.equal(seen[1].init.body, undefined);
  assert.equal(seen[1].headers['content-type'], undefined);
});

test('a sandbox handle makes the catalogue requests, and drops its agent token before life-cycle calls', async () => {
  const answers = {
    'GET /v1/sandboxes/sb%2F1': () => json(200, { id: 'sb/1', state: 'sleeping' }),
    'POST /v1/sandboxes/sb%2F1/token': () => json(200, { url: 'http://s', token: 't', expiresAt: Date.now() / 1000 + 600 }),
    'POST /v1/sandboxes/sb%2F1/stop': () => json(200, { sandbox: { id: 'sb/1', state: 'stopped' } }),
    'POST /v1/sandboxes/sb%2F1/snapshots': () => json(201, { id: 'snap-1' }),
    'GET /v1/sandboxes/sb%2F1/endpoints': () => json(200, { endpoints: [{ port: 3000, url: 'http://p/' }] }),
    'GET /v1/sandboxes/sb%2F1/events?stream=true&follow=true': () => new Response('{"kind":"a"}\n{"kind":"b"}\n'),
    'GET /v1/sandboxes/sb%2F1/metrics/stream?follow=true': () => new Response('{"at":1}\n'),
    'POST /_sallowfen/ports': () => json(200, { port: 3000, url: 'http://p/' }),
    'DELETE /v1/sandboxes/sb%2F1': () => json(200, { deleted: true }),
  };
  const { fetch, seen } = recordingFetch((url, init) => {
    const { pathname, search } = new URL(url);
    const answer = answers[`${init.method} ${pathname}${search}`];
    assert.ok(answer, `${init.method} ${pathname}${search}`);
    return answer();
  });
  const client = new ServiceClient({ url: 'http://s', key: 'k', fetch });
  const handle = await client.sandbox('sb/1', { wake: false });
  assert.equal(handle.state, 'sleeping', 'no wake asked for');
  assert.equal(await handle.expose(3000), 'http://p/');
  await handle.stop();
  assert.equal(handle.toJSON().state, 'stopped');
  const snapshot = await handle.snapshot();
  assert.ok(snapshot instanceof SnapshotHandle);
  assert.equal(snapshot.id, 'snap-1');
  assert.equal(snapshot.sandboxId, 'sb/1');
  assert.deepEqual(snapshot.toJSON(), { id: 'snap-1' });
  assert.deepEqual(await handle.endpoints(), [{ port: 3000, url: 'http://p/' }]);
  const events = [];
  for await (const event of handle.events({ follow: true })) events.push(event.kind);
  assert.deepEqual(events, ['a', 'b']);
  for await (const sample of handle.top()) assert.deepEqual(sample, { at: 1 });
  await handle.expose(3000);
  await handle.delete();
  const tokens = seen.filter((s) => s.url.endsWith('/token')).length;
  assert.equal(tokens, 2, 'the stop dropped the cached token');
});
