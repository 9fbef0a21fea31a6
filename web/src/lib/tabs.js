// A tab list's keys: Left and Right move the focus to the tab before and after (wrapping), Home and
// End to the first and last. Choosing stays with Enter, Space and the pointer, so walking past a
// tab opens nothing (the Terminal tab would open a shell on the way).
const moves = {
  ArrowLeft: (index, count) => (index - 1 + count) % count,
  ArrowRight: (index, count) => (index + 1) % count,
  Home: () => 0,
  End: (_, count) => count - 1,
};

export function tabFocusTarget(key, index, count) {
  const move = moves[key];
  return move === undefined || count === 0 ? null : move(index, count);
}

export function arrowTabs(list) {
  function keydown(event) {
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const tabs = [...list.querySelectorAll('[role="tab"]')];
    const target = tabFocusTarget(event.key, tabs.indexOf(document.activeElement), tabs.length);
    if (target === null) return;
    event.preventDefault();
    // A focus moved by a key is shown, whatever the engine guesses from how the one before came.
    tabs[target].focus({ focusVisible: true });
  }
  list.addEventListener('keydown', keydown);
  return { destroy: () => list.removeEventListener('keydown', keydown) };
}
