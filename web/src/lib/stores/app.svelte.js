// The page's one reactive state, read by every screen, and the service client of the last
// successful start. It imports no other store, so every store and page may import it.

export const appState = $state({
  phase: 'starting',
  steps: [],
  error: '',
  url: '',
  info: null,
  sandboxes: [],
  listError: '',
  selected: null,
  page: 'sandboxes',
  startedAt: performance.now(),
  readyMs: 0,
});

let client = null;

export function currentClient() {
  if (client === null) throw new Error('sallowfen is not running yet');
  return client;
}

export function setCurrentClient(next) {
  client = next;
}
