// The live tab's work apart from its markup: the charts and the metrics stream that feeds them.
import { addSample, emptyPoints, readSample } from './detail.js';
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
