// What the sandbox detail pane and its tabs decide, apart from the screen: which actions a state
// allows, what a running action shows, how metrics samples and events fill bounded lists, and how
// terminal frames turn into bytes and a status.
import { base64ToBytes } from './service/base64.js';

const allowed = {
  running: ['stop', 'sleep', 'rest'],
  sleeping: ['wake', 'stop', 'rest'],
  stopped: ['start', 'rest'],
  resting: ['start'],
  failed: ['start'],
};

export function lifecycleActions(state) {
  return Object.hasOwn(allowed, state) ? allowed[state] : [];
}

// The pip state and the text of a running action.
export const actionLabels = Object.freeze({
  start: { pip: 'starting', text: 'starting' },
  stop: { pip: 'starting', text: 'stopping' },
  sleep: { pip: 'starting', text: 'going to sleep' },
  wake: { pip: 'restoring', text: 'waking' },
  rest: { pip: 'starting', text: 'resting' },
  snapshot: { pip: 'snapshotting', text: 'snapshotting' },
  delete: { pip: 'deleting', text: 'deleting' },
});

export const lifecycleButtons = Object.freeze([
  { action: 'start', label: 'Start' },
  { action: 'stop', label: 'Stop' },
  { action: 'sleep', label: 'Sleep' },
  { action: 'wake', label: 'Wake' },
  { action: 'rest', label: 'Rest' },
]);

export function guaranteeNames(guarantees) {
  if (guarantees === null || typeof guarantees !== 'object') return [];
  return Object.keys(guarantees).filter((name) => guarantees[name] === true);
}

// The line beside the lifecycle buttons: the short id, the node and the guarantees held.
export function identityLine(view) {
  let line = view.id.slice(0, 8);
  if (view.node) line += ` · node ${String(view.node).slice(0, 8)}`;
  const names = guaranteeNames(view.guarantees);
  if (names.length > 0) line += ` · ${names.join(', ')}`;
  return line;
}

// The status of the header: the running action's while one runs, else the view's state.
export function headerStatus(view, running) {
  if (running) return actionLabels[running];
  const state = view.state || 'creating';
  return { pip: state, text: state };
}

export const maxChartPoints = 240;
export const maxEventRows = 500;

export const liveSeries = Object.freeze([
  { key: 'cpuCores', label: 'cpu', unit: 'cores', token: '--coral', scale: 1 },
  { key: 'memoryBytes', label: 'memory', unit: 'MiB', token: '--sea', scale: 1 / 1048576 },
  { key: 'dataUsedBytes', label: 'disk', unit: 'MiB', token: '--kraft', scale: 1 / 1048576 },
  { key: 'networkRxBytes', label: 'network in', unit: 'KiB', token: '--glass', scale: 1 / 1024 },
]);

// A metrics item as {time in seconds, sample}, or null when it has no sample or no valid time.
export function readSample(item) {
  const sample = item?.metrics;
  if (sample === null || typeof sample !== 'object') return null;
  const text = typeof sample.at === 'string' ? sample.at : item.at;
  const ms = typeof text === 'string' ? Date.parse(text) : NaN;
  return Number.isFinite(ms) ? { time: ms / 1000, sample } : null;
}

// Puts one sample into the series' points ({times, values, latest}); answers for each series
// whether it gained a point.
export function addSample(points, { time, sample }) {
  return liveSeries.map((series, i) => {
    const raw = sample[series.key];
    const line = points[i];
    line.latest = typeof raw === 'number' && Number.isFinite(raw) ? raw * series.scale : null;
    if (line.latest === null) return false;
    line.times.push(time);
    line.values.push(line.latest);
    if (line.times.length > maxChartPoints) {
      line.times.shift();
      line.values.shift();
    }
    return true;
  });
}

export const emptyPoints = () => liveSeries.map(() => ({ times: [], values: [], latest: null }));

// One formatter per kind, locale and options, kept. A formatter (toLocaleTimeString makes one
// each time) holds kilobytes of the engine's own memory that its collector does not count, so
// formatters made per value pile up between collections and the web process's heap grows by them.
const formatters = new Map();
export function formatter(Format, locale, options) {
  const key = JSON.stringify([Format.name, locale, options]);
  let kept = formatters.get(key);
  if (kept === undefined) {
    kept = new Format(locale, options);
    formatters.set(key, kept);
  }
  return kept;
}

// "0.25 cores", or "unknown" before a value.
export function valueText(value, unit, locale) {
  if (value === null) return 'unknown';
  const number = formatter(Intl.NumberFormat, locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 });
  return `${number.format(value)} ${unit}`;
}

// The events list after one more event: newest first, bounded. Events need not carry an id, or a
// distinct one, so each row is {seq, event} with a number of the tab's own as its key.
export function withEvent(list, event, seq) {
  const next = [{ seq, event }, ...list];
  if (next.length > maxEventRows) next.length = maxEventRows;
  return next;
}

// The time of day as toLocaleTimeString gives it.
export function eventTime(at, locale, timeZone) {
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return String(at ?? '');
  const time = formatter(Intl.DateTimeFormat, locale, { hour: 'numeric', minute: 'numeric', second: 'numeric', timeZone });
  return time.format(date);
}

export function eventDetail(event) {
  return event.data === undefined || event.data === null ? '' : JSON.stringify(event.data);
}

// The endpoints of a service answer that have an address, as the preview tab lists them.
export function listedEndpoints(answer) {
  if (!Array.isArray(answer)) return [];
  return answer.filter((e) => e?.url).map((e) => ({ port: e.port ?? '', url: e.url }));
}

// The tab's list once the service's list has come: the service's endpoints, then those the tab
// added before that answer came (a quick exposure) which the answer does not hold yet.
export function mergeEndpoints(shown, listed) {
  const urls = new Set(listed.map((e) => e.url));
  return [...listed, ...shown.filter((e) => !urls.has(e.url))];
}

// The preview window's title.
export const previewTitle = (name, port) => `${name} · :${port}`;

const red = '\x1b[31m';
const reset = '\x1b[0m';
export const failureText = (message) => `The terminal did not open: ${message}`;
export const failureLine = (message) => `${red}${failureText(message)}${reset}\r\n`;

// Reads a terminal session's frames to the end: output bytes go to `write`, the status to `status`.
// An output frame whose base64 does not decode ends the session with the decoder's own error.
export async function pumpTerminal(session, { write, status }) {
  let exited = false;
  for await (const frame of session.events()) {
    if (frame?.type === 'output' && typeof frame.bytes === 'string') {
      let bytes;
      try {
        bytes = base64ToBytes(frame.bytes);
      } catch (e) {
        session.close();
        throw e;
      }
      write(bytes);
    } else if (frame?.type === 'exit') {
      exited = true;
      status(`exit ${frame.result?.code ?? ''}`);
    }
  }
  if (!exited) status('closed');
}
