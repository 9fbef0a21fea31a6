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

// The life-cycle action running on each sandbox, by id. It outlives the detail pane, which is made
// anew for every selection and every return to the page: a pane shown again sees its sandbox busy
// and starts nothing beside the action that runs.
export const runningActions = $state({});
// By id, the running action's outcome: a promise of its failure text, '' when it succeeded.
const outcomes = new Map();

async function settle(handle, action) {
  try {
    await handle[action]();
    return '';
  } catch (e) {
    return errorText(e);
  }
}

// Runs `action` through the sandbox's handle unless an action already runs on that sandbox, and
// answers the outcome of the one that runs there; the list is refreshed after it in every case.
export function runAction(id, handle, action) {
  if (outcomes.has(id)) return outcomes.get(id);
  runningActions[id] = action;
  const outcome = settle(handle, action);
  outcomes.set(id, outcome);
  outcome.then(() => {
    delete runningActions[id];
    outcomes.delete(id);
    return refreshSandboxes();
  });
  return outcome;
}

// The outcome of the action running on `id`, or null when none runs.
export const actionOutcome = (id) => outcomes.get(id) ?? null;

// A creation that failed after its dialog had been closed, which the list shows in its place:
// {name, text}, or null. The next creation clears it.
export const creation = $state({ failure: null });
