import { hydrate } from 'svelte';
import AppShell from './AppShell.svelte';

// The shell takes over the prerendered first frame. The start screen's beach needs the scene
// engine, a deferred script, which has run once DOMContentLoaded has been fired: this module is
// loaded from an async one and may come first.
function start() {
  hydrate(AppShell, { target: document.getElementById('app') });
}

const navigation = performance.getEntriesByType('navigation')[0];
if (navigation ? navigation.domContentLoadedEventStart > 0 : document.readyState !== 'loading') start();
else document.addEventListener('DOMContentLoaded', start, { once: true });
