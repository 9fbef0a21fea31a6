// The sandboxes page's store: keeps appState's list and selection current.
import { appState, currentClient } from './app.svelte.js';
import { errorText } from '../errors.js';

// Reloads the sandbox list into appState; a failure goes to listError and never fails the caller.
// The list itself arrives with the service client; until then this only checks that one exists.
export async function refreshSandboxes() {
  try {
    currentClient();
    appState.listError = '';
  } catch (e) {
    appState.listError = errorText(e);
  }
}
