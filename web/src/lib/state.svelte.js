// The page's one reactive state and the start-up routine that fills it.
import { hostInfo, hostStart } from './commands.js';
import { makeClient } from './client.js';
import { errorText } from './errors.js';
import { mergeStep } from './steps.js';
import { refreshSandboxes } from './sandboxes.svelte.js';

export const refreshIntervalMs = 2000;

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
let refreshTimer = null;

export function currentClient() {
  if (client === null) throw new Error('sallowfen is not running yet');
  return client;
}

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
    client = makeClient(answer.url);
    await refreshSandboxes();
  } catch (e) {
    appState.error = errorText(e);
    appState.phase = 'failed';
    return;
  }
  appState.readyMs = Math.round(performance.now() - appState.startedAt);
  appState.phase = 'ready';
  if (refreshTimer !== null) clearInterval(refreshTimer);
  refreshTimer = setInterval(refreshSandboxes, refreshIntervalMs);
}
