// The life-cycle actions of the sandboxes, apart from the screen. `running` (by id, the action
// that runs) and `failures` (by id, why the last action failed) are the page's reactive records:
// both outlive the detail pane, which is made anew for every selection and every return to the
// page, so a pane shown again sees its sandbox busy, or its last action refused, as a pane that
// stayed on screen would. `refresh` reloads the list after each action.
import { errorText } from './errors.js';

export function actionRunner({ running, failures, refresh }) {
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
  // answers the outcome of the one that runs there. A failure stays recorded until the next action
  // on that sandbox starts.
  function run(id, handle, action) {
    if (outcomes.has(id)) return outcomes.get(id);
    running[id] = action;
    delete failures[id];
    const outcome = settle(handle, action);
    outcomes.set(id, outcome);
    outcome.then((failure) => {
      delete running[id];
      outcomes.delete(id);
      if (failure !== '') failures[id] = failure;
      return refresh();
    });
    return outcome;
  }

  return run;
}
