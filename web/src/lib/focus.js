// Where the keyboard goes: the page's modal dialogs, who may take the focus when something opens by
// itself, and the next control after an element that keeps Tab for its own use.
const focusableSelector = [
  'button:not([disabled])',
  'a[href]',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

// What Tab would stop at, in document order: focusable and laid out.
function tabbable(root) {
  return [...root.querySelectorAll(focusableSelector)].filter((element) => element.getClientRects().length > 0);
}

function guard() {
  const element = document.createElement('span');
  element.tabIndex = 0;
  element.setAttribute('aria-hidden', 'true');
  element.dataset.focusGuard = '';
  // Out of the flow, so the guards never move what the dialog lays out.
  element.style.cssText = 'position: fixed; width: 1px; height: 1px; overflow: hidden; clip-path: inset(50%)';
  return element;
}

// A <dialog> shown as the page's modal dialog for as long as it exists: the page behind it is
// inert, its first control takes the focus, Escape calls `cancel`, and when it ends the focus goes
// back where it was. Tab past its last control comes back to its first and Shift+Tab past its
// first goes to its last: two guards inside it keep the focus from leaving the page, whatever sends
// the keys. The dialog is closed only by its owner, by removing it; the engine's own closing
// (Escape) is turned into `cancel`.
export function modalDialog(dialog, cancel) {
  const before = document.activeElement;
  const controls = () => tabbable(dialog).filter((element) => !('focusGuard' in element.dataset));
  const first = () => (controls()[0] ?? dialog).focus();
  const last = () => (controls().at(-1) ?? dialog).focus();

  function oncancel(event) {
    event.preventDefault();
    cancel();
  }
  // An engine that closes the dialog despite the prevented cancel: its owner is told the same way.
  function onclose() {
    if (dialog.isConnected) cancel();
  }
  dialog.addEventListener('cancel', oncancel);
  dialog.addEventListener('close', onclose);
  dialog.showModal();
  first();
  // A field opens with its text selected, as Tab would leave it: typing replaces what it holds.
  if (document.activeElement instanceof HTMLInputElement) document.activeElement.select();

  const start = guard();
  const end = guard();
  dialog.prepend(start);
  dialog.append(end);
  function focusin(event) {
    if (event.target === start) last();
    else if (event.target === end) first();
  }
  dialog.addEventListener('focusin', focusin);

  return {
    destroy() {
      dialog.removeEventListener('cancel', oncancel);
      dialog.removeEventListener('close', onclose);
      dialog.removeEventListener('focusin', focusin);
      start.remove();
      end.remove();
      // The page behind takes the focus only once it is no longer inert.
      if (dialog.open) dialog.close();
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    },
  };
}

// Whether something that opened by itself (a terminal that connected) may take the focus: only
// when no dialog is open and the focus is on nothing, or on `opener`, the control whose activation
// opened it. A field the user types in, or any other control the user is on, keeps it.
export function keyboardIsFree(opener, doc = document) {
  if (doc.querySelector('dialog[open]') !== null) return false;
  const active = doc.activeElement;
  return active === null || active === doc.body || active === doc.documentElement || (opener != null && active === opener);
}

// Moves the focus to the first control after `element` (outside it) in Tab's order, or to the
// page's first control when none follows.
export function focusNext(element, doc = document) {
  const all = tabbable(doc);
  const next = all.find(
    (candidate) =>
      !element.contains(candidate) && element.compareDocumentPosition(candidate) & Node.DOCUMENT_POSITION_FOLLOWING,
  );
  (next ?? all.find((candidate) => !element.contains(candidate)))?.focus();
}
