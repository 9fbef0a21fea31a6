import { test } from 'node:test';
import assert from 'node:assert/strict';
import { followMetrics, timeAxis, timeSteps } from '../src/lib/live_tab.js';

const sample = (at, cpuCores) => ({ at, metrics: { cpuCores } });

// Runs the live tab's stream against a box whose metrics are `items` then, when given, `failure`.
async function follow({ loadCharts = async () => {}, items = [], failure = null, abort = false }) {
  const controller = new AbortController();
  const statuses = [];
  const shown = [];
  let asked = 0;
  const box = {
    async *top({ signal }) {
      asked += 1;
      assert.equal(signal, controller.signal);
      yield* items;
      if (abort) controller.abort();
      if (failure) throw failure;
    },
  };
  await followMetrics({
    loadCharts,
    box,
    signal: controller.signal,
    status: (text) => statuses.push(text),
    shown: (points, grew) => shown.push([points[0].times.length, grew[0]]),
  });
  return { statuses, shown, asked };
}

test('the live tab says why it has no charts, why its stream ended, and nothing after its own abort', async () => {
  const cases = [
    [{ loadCharts: async () => Promise.reject(new TypeError('Importing a module script failed.')) },
      ['Importing a module script failed.'], 0],
    [{ loadCharts: async () => { throw new RangeError('Incorrect locale information provided'); } },
      ['Incorrect locale information provided'], 0],
    [{ items: [sample('2026-01-01T00:00:00Z', 1)], failure: new TypeError('refused: OtherHost') },
      ['', 'the stream ended: refused: OtherHost'], 1],
    [{ items: [sample('2026-01-01T00:00:00Z', 1)], failure: new DOMException('aborted', 'AbortError'), abort: true },
      [''], 1],
    [{ items: [{ at: 'never' }, sample('2026-01-01T00:00:01Z', 2)] }, [''], 1],
  ];
  for (const [given, statuses, shownCount] of cases) {
    const seen = await follow(given);
    assert.deepEqual(seen.statuses, statuses, statuses.join());
    assert.equal(seen.shown.length, shownCount, statuses.join());
    assert.equal(seen.asked, given.loadCharts ? 0 : 1, 'the stream is read only once the charts exist');
  }
});

test('time labels are one line each, and never wider than the room the axis keeps between ticks', () => {
  // Two fonts: a monospace one, and one whose letters and digits differ in width.
  const measures = {
    mono: (text) => [...text].length * 6.6,
    proportional: (text) => [...text].reduce((w, c) => w + (/[0-9]/.test(c) ? 6 : /[A-Za-z]/.test(c) ? 8 : 3), 0),
  };
  // A day's ticks, every 61 seconds from midnight, local time.
  const ticks = Array.from({ length: 1417 }, (_, i) => new Date(2026, 11, 14).getTime() / 1000 + i * 61);
  for (const locale of ['en-US', 'en-GB', 'de-DE', 'ja-JP']) {
    for (const [font, measure] of Object.entries(measures)) {
      const axis = timeAxis(locale, measure);
      const room = axis.space();
      for (const step of timeSteps) {
        const labels = axis.values(null, ticks, 0, room, step);
        const widest = Math.max(...labels.map(measure));
        assert.ok(widest < room, `${locale} ${font} step ${step}: ${widest} px in ${room} px`);
        assert.ok(labels.every((label) => !label.includes('\n') && !/\d{2}\/\d/.test(label)), `${locale} ${step}`);
        const seconds = labels.filter((label) => /\d:\d\d:\d\d/.test(label)).length;
        assert.equal(seconds, step < 60 ? labels.length : 0, `${locale} step ${step}: seconds only under a minute`);
      }
    }
  }
});
