// A modal dialog's hold on the keyboard: while `node` exists the focus stays inside it. Tab and
// Shift+Tab wrap around its focusable elements, focus that lands outside it (a click on what lies
// under the scrim, a script) comes back, and when it ends the focus returns where it was.
const focusableSelector = [
  'button:not([disabled])',
  'a[href]',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

export function trapFocus(node) {
  const before = document.activeElement;
  const focusable = () => [...node.querySelectorAll(focusableSelector)];
  const enter = () => (focusable()[0] ?? node).focus();

  function keydown(event) {
    if (event.key !== 'Tab') return;
    const items = focusable();
    const inside = node.contains(document.activeElement);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    if (event.shiftKey && (!inside || document.activeElement === items[0])) {
      event.preventDefault();
      items.at(-1).focus();
    } else if (!event.shiftKey && (!inside || document.activeElement === items.at(-1))) {
      event.preventDefault();
      items[0].focus();
    }
  }
  function focusin(event) {
    if (!node.contains(event.target)) enter();
  }

  document.addEventListener('keydown', keydown, true);
  document.addEventListener('focusin', focusin);
  if (!node.hasAttribute('tabindex')) node.setAttribute('tabindex', '-1');
  enter();
  return {
    destroy() {
      document.removeEventListener('keydown', keydown, true);
      document.removeEventListener('focusin', focusin);
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    },
  };
}
