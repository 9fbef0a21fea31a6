// A modal dialog's hold on the keyboard: while `node` exists the focus stays inside it. Two
// focusable guards stand before and after it, so Tab past its last element comes back to its first
// and Shift+Tab past its first goes to its last, whatever sends the keys; focus that lands anywhere
// else (a click on what lies under the scrim, a script) comes back; when it ends the focus returns
// where it was.
const focusableSelector = [
  'button:not([disabled])',
  'a[href]',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

function guard() {
  const element = document.createElement('span');
  element.tabIndex = 0;
  element.setAttribute('aria-hidden', 'true');
  element.dataset.focusGuard = '';
  // Out of the flow, so the guards never move what the dialog's container lays out.
  element.style.cssText = 'position: fixed; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%)';
  return element;
}

export function trapFocus(node) {
  const before = document.activeElement;
  const focusable = () => [...node.querySelectorAll(focusableSelector)];
  const first = () => (focusable()[0] ?? node).focus();
  const last = () => (focusable().at(-1) ?? node).focus();
  const start = guard();
  const end = guard();
  node.before(start);
  node.after(end);

  function focusin(event) {
    if (event.target === start) last();
    else if (event.target === end) first();
    else if (!node.contains(event.target)) first();
  }

  document.addEventListener('focusin', focusin);
  if (!node.hasAttribute('tabindex')) node.setAttribute('tabindex', '-1');
  first();
  return {
    destroy() {
      document.removeEventListener('focusin', focusin);
      start.remove();
      end.remove();
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    },
  };
}
