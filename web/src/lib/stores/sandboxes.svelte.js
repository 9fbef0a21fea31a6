// The sandboxes page's store: keeps appState's list and selection current.
import { appState, currentClient } from './app.svelte.js';
import { errorText } from '../errors.js';
import { listRefresher } from '../refresh.js';
import { orderedViews } from '../sandboxes.js';

const refresher = listRefresher({
  load: async (signal) => (await currentClient().sandboxes({ signal })).map((handle) => handle.toJSON()),
  show(list) {
    const views = orderedViews(list);
    appState.sandboxes = views;
    appState.listError = '';
    if (appState.selected !== null && !views.some((view) => view.id === appState.selected)) {
      appState.selected = null;
    }
    if (appState.selected === null && views.length > 0) appState.selected = views[0].id;
  },
  fail(e) {
    appState.listError = errorText(e);
  },
});

// Reloads the sandbox list into appState and keeps the selection on a listed sandbox; a failure
// goes to listError and never fails the caller.
export const refreshSandboxes = refresher.refresh;

// The timer's refresh: skipped while an earlier one still waits for its answer, which it does for
// at most the list's time limit.
export const refreshTick = refresher.tick;
