import './app.css';

// The page arrives with the shell's first frame already in it (prerender.js). The app's code is
// loaded only once that frame is on screen, so that compiling it does not hold the first paint
// back; should the window not paint (hidden at start), it is loaded after a short while anyway.
const latestStartMs = 1000;

let loading = false;
function load() {
  if (loading) return;
  loading = true;
  import('./app.js');
}

if (PerformanceObserver.supportedEntryTypes?.includes('paint')) {
  const observer = new PerformanceObserver(() => {
    observer.disconnect();
    load();
  });
  observer.observe({ type: 'paint', buffered: true });
  setTimeout(load, latestStartMs);
} else {
  load();
}
