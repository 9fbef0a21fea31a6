// List refreshes that never step back: `load` fetches a list and `show` puts it on screen, `fail`
// reports a failure. Refreshes are numbered as they start, and an answer (or a failure) is shown
// only when no later refresh has shown one already, so a slow answer never replaces a newer list.
// `tick` is the timer's refresh: skipped while an earlier refresh is still waiting.
export function listRefresher({ load, show, fail }) {
  let started = 0;
  let shown = 0;
  let running = 0;

  async function refresh() {
    started += 1;
    const number = started;
    running += 1;
    try {
      const list = await load();
      if (number < shown) return;
      shown = number;
      show(list);
    } catch (e) {
      if (number >= shown) fail(e);
    } finally {
      running -= 1;
    }
  }

  function tick() {
    return running > 0 ? Promise.resolve() : refresh();
  }

  return { refresh, tick };
}
