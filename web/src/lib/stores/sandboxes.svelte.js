// The sandboxes page's store: keeps appState's list and selection current.
import { appState, currentClient } from './app.svelte.js';
import { actionRunner } from '../actions.js';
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

// By id, the life-cycle action running on each sandbox and why the last one failed (see actions.js).
export const runningActions = $state({});
export const actionFailures = $state({});

// Runs an action on a sandbox unless one already runs there; answers the outcome of the one that
// runs, a promise of its failure text ('' when it succeeded).
export const runAction = actionRunner({ running: runningActions, failures: actionFailures, refresh: refreshSandboxes });

// A creation that failed after its dialog had been closed, which the list shows in its place:
// {name, text}, or null. The next creation clears it.
export const creation = $state({ failure: null });

// The user's claim on the keyboard made by the gesture that last selected a sandbox, kept for that
// sandbox's next pane, whose terminal may take the keyboard through it (see claimKeyboard in
// keyboard.js). A sandbox selected by anything else (a refresh) gets no claim.
let selectedBy = { id: null, claim: null };

// Selects sandbox `id` at the user's request; `claim` makes the claim of the gesture that chose it.
// Choosing the sandbox already shown changes nothing, and claims nothing.
export function selectSandbox(id, claim = () => null) {
  if (id === appState.selected) return;
  selectedBy.claim?.release();
  selectedBy = { id, claim: claim() };
  appState.selected = id;
}

// For a pane of sandbox `id` being made: the claim of the gesture that selected it, or null when
// the user did not. It is handed out once.
export function selectionClaim(id) {
  const { id: selected, claim } = selectedBy;
  selectedBy = { id: null, claim: null };
  if (selected === id) return claim;
  claim?.release();
  return null;
}
