// The start-up routine: brings the service up through the native commands, makes the page's
// service client and starts the list refresh.
import { hostInfo, hostStart } from './commands.js';
import { makeClient } from './service/client.js';
import { errorText } from './errors.js';
import { mergeStep } from './steps.js';
import { appState, setCurrentClient } from './stores/app.svelte.js';
import { refreshSandboxes, refreshTick } from './stores/sandboxes.svelte.js';

export const refreshIntervalMs = 2000;

let refreshTimer = null;

// Resolves once the start has ended, in phase "ready" or "failed"; never rejects.
export async function bootApp() {
  appState.phase = 'starting';
  appState.error = '';
  appState.steps = [];
  appState.startedAt = performance.now();
  try {
    appState.info = await hostInfo();
    const answer = await hostStart((message) => mergeStep(appState.steps, message));
    appState.url = answer.url;
    setCurrentClient(makeClient(answer.url));
    await refreshSandboxes();
  } catch (e) {
    appState.error = errorText(e);
    appState.phase = 'failed';
    return;
  }
  appState.readyMs = Math.round(performance.now() - appState.startedAt);
  appState.phase = 'ready';
  if (refreshTimer !== null) clearInterval(refreshTimer);
  refreshTimer = setInterval(refreshTick, refreshIntervalMs);
}
