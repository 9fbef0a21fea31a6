// List refreshes that never step back: `load` fetches a list and `show` puts it on screen, `fail`
// reports a failure. Refreshes are numbered as they start, and an answer (or a failure) is shown
// only when no later refresh has shown one already, so a slow answer never replaces a newer list.
// `tick` is the timer's refresh: skipped while an earlier refresh is still waiting.
//
// `load` gets a signal that aborts once the refresh has waited `timeoutMs`: one answer that never
// comes would otherwise keep every later tick skipped. The refresh then counts as failed with the
// signal's reason, whether or not `load` itself gives up.
export const listTimeoutMs = 10_000;

export function listRefresher({ load, show, fail, timeoutMs = listTimeoutMs }) {
  let started = 0;
  let shown = 0;
  let running = 0;

  async function refresh() {
    started += 1;
    const number = started;
    running += 1;
    const controller = new AbortController();
    let timer;
    const timedOut = new Promise((_, reject) => {
      timer = setTimeout(() => {
        const reason = new DOMException(`sallowfen did not answer within ${timeoutMs / 1000} s`, 'TimeoutError');
        controller.abort(reason);
        reject(reason);
      }, timeoutMs);
    });
    try {
      const list = await Promise.race([load(controller.signal), timedOut]);
      if (number < shown) return;
      shown = number;
      show(list);
    } catch (e) {
      if (number >= shown) fail(e);
    } finally {
      clearTimeout(timer);
      running -= 1;
    }
  }

  function tick() {
    return running > 0 ? Promise.resolve() : refresh();
  }

  return { refresh, tick };
}
