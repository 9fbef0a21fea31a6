// The live tab's work apart from its markup: the charts and the metrics stream that feeds them.
import { addSample, emptyPoints, formatter, readSample } from './detail.js';
import { errorText } from './errors.js';

// `loadCharts` loads the chart library and makes the charts; `shown` gets the series' points and
// which of them grew after each sample; `status` the status line. Ends when the stream ends, fails
// or `signal` aborts; an abort is not reported.
export async function followMetrics({ loadCharts, box, signal, shown, status }) {
  try {
    await loadCharts();
  } catch (e) {
    if (!signal.aborted) status(errorText(e));
    return;
  }
  if (signal.aborted) return;
  const points = emptyPoints();
  try {
    for await (const item of box.top({ follow: true, signal })) {
      const read = readSample(item);
      if (read === null) continue;
      status('');
      shown(points, addSample(points, read));
    }
  } catch (e) {
    if (!signal.aborted) status(`the stream ended: ${errorText(e)}`);
  }
}

// The steps the time axis may tick at, in seconds: the charts show 125 seconds, so whole seconds
// and minutes serve.
export const timeSteps = Object.freeze([1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600]);
// The least room between two time labels, in pixels.
const labelGap = 12;

// The charts' time axis, as the chart library takes it: each tick a time of day in the page's
// language, with seconds while the ticks are less than a minute apart, and the ticks at least as far
// apart as the widest label any tick can have plus a gap, measured by `measure` (a text's width in
// pixels in the axis font) when the chart lays its axis out, so that no label meets the next at any
// width. One line each: a date beside a time of day would be wider than the space between ticks.
export function timeAxis(locale, measure) {
  const withSeconds = formatter(Intl.DateTimeFormat, locale, { hour: 'numeric', minute: '2-digit', second: '2-digit' });
  const withoutSeconds = formatter(Intl.DateTimeFormat, locale, { hour: 'numeric', minute: '2-digit' });
  // Every hour of a day at its widest minutes and seconds.
  const widest = Array.from({ length: 24 }, (_, hour) => withSeconds.format(new Date(2000, 0, 1, hour, 58, 58)));
  return {
    incrs: timeSteps,
    space: () => Math.ceil(Math.max(...widest.map(measure))) + labelGap,
    values: (chart, ticks, axis, space, step) =>
      ticks.map((t) => (step < 60 ? withSeconds : withoutSeconds).format(new Date(t * 1000))),
  };
}
