import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  actionLabels,
  addSample,
  emptyPoints,
  eventDetail,
  eventTime,
  failureLine,
  headerStatus,
  identityLine,
  lifecycleActions,
  listedEndpoints,
  mergeEndpoints,
  pumpTerminal,
  readSample,
  valueText,
  withEvent,
} from '../src/lib/detail.js';
import { iconDrawings, iconPath } from '../src/lib/icons.js';
import { TerminalSession } from '../src/lib/service/terminal.js';
import { base64ToBytes } from '../src/lib/service/base64.js';
import { FakeSocket } from './socket_double.js';

test('each state enables its lifecycle actions; a state outside the table none', () => {
  const cases = [
    ['running', ['stop', 'sleep', 'rest']],
    ['sleeping', ['wake', 'stop', 'rest']],
    ['stopped', ['start', 'rest']],
    ['resting', ['start']],
    ['failed', ['start']],
    ['creating', []],
    ['toString', []],
    [undefined, []],
  ];
  for (const [state, actions] of cases) assert.deepEqual(lifecycleActions(state), actions, String(state));
});

test('the header shows the running action over the state, and "creating" without one', () => {
  assert.deepEqual(headerStatus({ state: 'running' }, 'stop'), { pip: 'starting', text: 'stopping' });
  assert.deepEqual(headerStatus({ state: 'sleeping' }, 'wake'), { pip: 'restoring', text: 'waking' });
  assert.deepEqual(headerStatus({ state: 'sleeping' }, ''), { pip: 'sleeping', text: 'sleeping' });
  assert.deepEqual(headerStatus({}, ''), { pip: 'creating', text: 'creating' });
  assert.equal(actionLabels.sleep.text, 'going to sleep');
});

test('the identity line names the short id, the node and the guarantees that hold, in order', () => {
  const view = {
    id: '0123456789abcdef',
    node: 'fedcba9876543210',
    guarantees: { netns: true, snapshots: false, persistent: true },
  };
  assert.equal(identityLine(view), '01234567 · node fedcba98 · netns, persistent');
  assert.equal(identityLine({ id: 'abc', guarantees: { netns: false } }), 'abc');
  assert.equal(identityLine({ id: 'abc', guarantees: null }), 'abc');
});

const item = (at, metrics) => ({ at, metrics });
const sample = (at, fields) => ({ at, ...fields });

test('a metrics item counts only with a sample and a valid time, the sample\'s own time first', () => {
  const at = '2026-01-02T03:04:05.500Z';
  const seconds = Date.parse(at) / 1000;
  assert.equal(readSample(item(at, sample('2026-01-02T03:04:06Z', {}))).time, seconds + 0.5);
  assert.equal(readSample(item(at, { cpuCores: 1 })).time, seconds);
  for (const bad of [item(at, undefined), item(at, null), item(at, 3), item('yesterday', {}), item(undefined, {}), {}, null]) {
    assert.equal(readSample(bad), null, JSON.stringify(bad));
  }
});

test('the charts keep 240 points; a sample without a key turns that series back to unknown', () => {
  const points = emptyPoints();
  const full = { cpuCores: 0.5, memoryBytes: 2 * 1048576, dataUsedBytes: 1048576, networkRxBytes: 3072 };
  for (let i = 0; i < 241; i += 1) addSample(points, { time: i, sample: full });
  assert.deepEqual(points.map((line) => line.times.length), [240, 240, 240, 240]);
  assert.equal(points[0].times[0], 1, 'the 241st sample drops the first');
  assert.deepEqual(points.map((line) => line.latest), [0.5, 2, 1, 3]);

  const grew = addSample(points, { time: 241, sample: { ...full, networkRxBytes: undefined, cpuCores: 'high' } });
  assert.deepEqual(grew, [false, true, true, false]);
  assert.equal(points[3].latest, null);
  assert.equal(points[0].latest, null);
  assert.equal(points[3].times.length, 240);
});

test('values show two decimals in the page language, or "unknown"', () => {
  assert.equal(valueText(0.25, 'cores', 'en-US'), '0.25 cores');
  assert.equal(valueText(1234.5, 'MiB', 'en-US'), '1,234.50 MiB');
  assert.equal(valueText(1234.5, 'MiB', 'de-DE'), '1.234,50 MiB');
  assert.equal(valueText(0, 'KiB', 'en-US'), '0.00 KiB');
  assert.equal(valueText(null, 'KiB', 'en-US'), 'unknown');
});

test('the events list holds the newest 500, newest first, every event a row of its own', () => {
  let list = [];
  let seq = 0;
  const add = (event) => (list = withEvent(list, event, (seq += 1)));
  for (let i = 1; i <= 501; i += 1) add({ id: `ev-${i}`, at: '', kind: 'k' });
  assert.equal(list.length, 500);
  assert.equal(list[0].event.id, 'ev-501');
  assert.equal(list.at(-1).event.id, 'ev-2');
  // Events without an id, and an id seen again, are rows of their own.
  add({ at: '', kind: 'no id' });
  add({ at: '', kind: 'no id either' });
  add({ id: 'ev-501', at: '', kind: 'again' });
  assert.equal(list.length, 500);
  assert.deepEqual(list.slice(0, 4).map((row) => row.event.kind), ['again', 'no id either', 'no id', 'k']);
  assert.equal(list.at(-1).event.id, 'ev-5');
  const keys = list.map((row) => row.seq);
  assert.equal(new Set(keys).size, keys.length, 'row keys never repeat');
});

test('the endpoints answer merges with what a quick exposure already added', () => {
  const web = { port: 8080, url: 'http://127.0.0.1:7000/_sallowfen/preview/a/' };
  const api = { port: 3000, url: 'http://127.0.0.1:7000/_sallowfen/preview/b/' };
  const cases = [
    ['nothing added yet', [], [web], [web]],
    ['added before the answer, not in it', [api], [web], [web, api]],
    ['added and also answered', [api], [web, { ...api, port: 3000 }], [web, api]],
    ['an empty answer keeps what was added', [api], [], [api]],
  ];
  for (const [what, shown, listed, expected] of cases) assert.deepEqual(mergeEndpoints(shown, listed), expected, what);
  assert.deepEqual(listedEndpoints([web, { port: 1 }, null, { url: 'http://x/' }]), [web, { port: '', url: 'http://x/' }]);
  assert.deepEqual(listedEndpoints({ endpoints: [] }), []);
});

test('the event times and chart values are formatted by formatters kept per locale, never one per value', () => {
  // Each formatter holds engine memory its collector does not count: made per row or per sample,
  // they pile up between collections.
  const made = { DateTimeFormat: 0, NumberFormat: 0 };
  const { DateTimeFormat, NumberFormat } = Intl;
  const counting = (name) =>
    new Proxy(Intl[name], {
      construct(target, args) {
        made[name] += 1;
        return Reflect.construct(target, args);
      },
    });
  const toLocaleTimeString = Date.prototype.toLocaleTimeString;
  Intl.DateTimeFormat = counting('DateTimeFormat');
  Intl.NumberFormat = counting('NumberFormat');
  Date.prototype.toLocaleTimeString = () => assert.fail('a formatter made for one date');
  try {
    for (let n = 0; n < 100; n += 1) {
      eventTime(new Date(Date.UTC(2026, 0, 2, 15, 4, n % 60)).toISOString(), 'en-GB', 'UTC');
      valueText(n / 3, 'MiB', 'en-GB');
    }
  } finally {
    Object.assign(Intl, { DateTimeFormat, NumberFormat });
    Date.prototype.toLocaleTimeString = toLocaleTimeString;
  }
  assert.deepEqual(made, { DateTimeFormat: 1, NumberFormat: 1 });
  assert.equal(eventTime('2026-01-02T15:04:59Z', 'en-GB', 'UTC'), '15:04:59');
  assert.equal(valueText(100 / 3, 'MiB', 'en-GB'), '33.33 MiB');
});

test('event rows show the local time of day and compact data', () => {
  assert.equal(eventTime('2026-01-02T15:04:05Z', 'en-US', 'UTC'), '3:04:05 PM');
  assert.equal(eventTime('2026-01-02T15:04:05Z', 'de-DE', 'Europe/Berlin'), '16:04:05');
  assert.equal(eventTime('not a time', 'en-US', 'UTC'), 'not a time');
  assert.equal(eventDetail({ data: { port: 3000, url: 'http://x/' } }), '{"port":3000,"url":"http://x/"}');
  assert.equal(eventDetail({}), '');
  assert.equal(eventDetail({ data: null }), '');
  assert.equal(eventDetail({ data: 0 }), '0');
});

async function pump(feed) {
  const socket = new FakeSocket();
  const session = new TerminalSession(socket);
  const written = [];
  const statuses = [];
  const done = pumpTerminal(session, {
    write: (bytes) => written.push(Buffer.from(bytes).toString()),
    status: (text) => statuses.push(text),
  });
  feed(socket);
  let failure = null;
  await done.catch((e) => (failure = e));
  return { written, statuses, failure, closed: socket.closed };
}

const out = (text) => JSON.stringify({ type: 'output', stream: 'stdout', bytes: Buffer.from(text).toString('base64') });

test('terminal output is written as bytes; the exit code or the close becomes the status', async () => {
  const cases = [
    [[out('4'), out('2\r\n'), '{"type":"exit","result":{"code":3}}'], ['4', '2\r\n'], ['exit 3']],
    [['{"type":"exit","result":{"code":0}}'], [], ['exit 0']],
    [['{"type":"exit","result":{"code":null}}'], [], ['exit ']],
    [[out('bye'), '{"type":"signal"}', '{"type":"output"}'], ['bye'], ['closed']],
  ];
  for (const [frames, written, statuses] of cases) {
    const seen = await pump((socket) => {
      for (const frame of frames) socket.frame(frame);
      socket.dispatchEvent(new Event('close'));
    });
    assert.equal(seen.failure, null, frames.join());
    assert.deepEqual(seen.written, written, frames.join());
    assert.deepEqual(seen.statuses, statuses, frames.join());
  }
});

test('a frame that is not JSON ends the terminal as an invalid frame; broken base64 with the decoder own error', async () => {
  let decoderError = null;
  try {
    base64ToBytes('@@@');
  } catch (e) {
    decoderError = e;
  }
  const cases = [
    ['not json', 'Invalid terminal frame'],
    [JSON.stringify({ type: 'output', bytes: '@@@' }), decoderError.message],
  ];
  for (const [bad, message] of cases) {
    const seen = await pump((socket) => socket.frame(bad));
    assert.equal(seen.failure?.message, message, bad);
    assert.equal(seen.closed, true, 'the socket is closed');
  }
  assert.equal(failureLine('Invalid terminal frame'), '\x1b[31mThe terminal did not open: Invalid terminal frame\x1b[0m\r\n');
});

test('every icon is drawn on the 12-by-12 grid as one rectangle per run of pixels', () => {
  const names = ['new', 'snapshot', 'start', 'stop', 'sleep', 'wake', 'rest', 'link', 'plug', 'copy'];
  assert.deepEqual(Object.keys(iconDrawings).sort(), [...names].sort());
  for (const name of names) {
    const rows = iconDrawings[name];
    assert.equal(rows.length, 12, name);
    for (const row of rows) assert.match(row, /^[.#]{12}$/, name);
    assert.match(iconPath(name), /^(M\d+ \d+h\d+v1h-\d+z)+$/, name);
  }
  const stop = iconDrawings.stop.join('\n');
  assert.equal((stop.match(/#/g) ?? []).length, 64, 'stop is a filled 8-by-8 square');
  assert.equal(iconPath('stop').split('M').length - 1, 8);
});
