// Where the focus goes. The keyboard stays where the user put it: the page's modal dialogs hold
// it, a control that vanishes under the focus hands it to the nearest place that still exists, and
// an element that keeps Tab for itself has its own way out. Whose each key is: keyboard.js.
import { carryClaim, claimMadeIn } from './keyboard.js';

const focusableSelector = [
  'button:not([disabled])',
  'a[href]',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(', ');

// What Tab would stop at, in document order: focusable, not taken out of Tab's order (a tab list's
// other tabs), and laid out.
function tabbable(root) {
  return [...root.querySelectorAll(focusableSelector)].filter(
    (element) => element.tabIndex >= 0 && element.getClientRects().length > 0,
  );
}

// Whether `element` can hold the focus as it stands: in the document, enabled, laid out.
function canHold(element) {
  return element?.isConnected === true && element.disabled !== true && element.getClientRects().length > 0;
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

// Places that take the focus when the control in them that held it goes: elements with
// `data-focus-home="NAME"` and tabindex -1. Neither a button nor a field, so a key meant for the
// control that went (Enter, a letter) does nothing there. A place that went too is stood in for by
// the place of the same name now on the page (the pane of the sandbox selected next).
const homesOf = new WeakMap();
function homesAround(element) {
  const homes = [];
  for (let at = element; at instanceof Element; at = at.parentElement) {
    if (at.dataset?.focusHome !== undefined) homes.push({ element: at, name: at.dataset.focusHome });
  }
  return homes;
}

// Puts the focus on `element`, or, when it can no longer hold it, on the nearest of its places that
// still can; leaves the focus alone when none can. Answers whether the focus went somewhere.
export function restoreFocus(element, doc = document) {
  if (canHold(element)) {
    element.focus();
    return true;
  }
  const homes = homesOf.get(element) ?? homesAround(element);
  for (const { element: home, name } of homes) {
    const place = canHold(home) ? home : doc.querySelector(`[data-focus-home="${CSS.escape(name)}"]`);
    if (canHold(place)) {
      place.focus();
      return true;
    }
  }
  return false;
}

// Where a dialog that ended wanted the focus to go back to, when neither that control nor its
// places were there at that moment (the dialog went with the pane that opened it, and the next
// pane was not made yet): the next loss of the focus goes there instead.
let returnTo = null;

// Keeps the focus from falling to nothing: when the control that has it is removed, disabled or
// hidden (a Delete button while its deletion runs, a row that goes), the focus moves to its place.
// A pointer press anywhere is the user's own say over the focus, so a focus lost after one is
// left alone. Answers the function that stops it.
export function keepFocus(doc = document) {
  let last = null;
  const focusin = (event) => {
    returnTo = null;
    last = event.target;
    homesOf.set(last, homesAround(last));
  };
  const pointerdown = () => (last = null);
  // Looked at on every change of the page (a terminal's output, the beach's labels), so only what
  // costs no layout: removed, disabled, or inside something hidden.
  const stillThere = (element) => element.isConnected && element.disabled !== true && element.closest('[hidden]') === null;
  const observer = new MutationObserver(() => {
    if (last === null || stillThere(last)) return;
    const active = doc.activeElement;
    if (active !== null && active !== doc.body && active !== last) return;
    const lost = returnTo ?? last;
    last = null;
    returnTo = null;
    carryClaim(() => restoreFocus(lost, doc));
  });
  doc.addEventListener('focusin', focusin, true);
  doc.addEventListener('pointerdown', pointerdown, true);
  observer.observe(doc.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled', 'hidden'] });
  return () => {
    observer.disconnect();
    doc.removeEventListener('focusin', focusin, true);
    doc.removeEventListener('pointerdown', pointerdown, true);
  };
}

// A <dialog> shown as the page's modal dialog for as long as it exists: the page behind it is
// inert, its first control takes the focus, Escape calls `cancel`, and when it ends the focus goes
// back where it was (or, when that control can no longer hold it, to its place). Tab past its last
// control comes back to its first and Shift+Tab past its first goes to its last: two guards inside
// it keep the focus from leaving the page, whatever sends the keys. The dialog is closed only by
// its owner, by removing it; the engine's own closing (Escape) is turned into `cancel`.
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
      const close = () => dialog.open && dialog.close();
      // A gesture in the dialog that claimed the keyboard for what it opens keeps it.
      if (claimMadeIn(dialog)?.land(close)) return;
      close();
      if (before instanceof HTMLElement && before !== document.body && !restoreFocus(before)) returnTo = before;
    },
  };
}

// These are moves made with keys, so the focus they give is drawn even where the engine would guess
// from a mouse press before them that it need not be.
const shown = { focusVisible: true };

// Moves the focus to the first control after `element` (outside it) in Tab's order, or to the
// page's first control when none follows.
export function focusNext(element, doc = document) {
  const all = tabbable(doc);
  const next = all.find(
    (candidate) =>
      !element.contains(candidate) && element.compareDocumentPosition(candidate) & Node.DOCUMENT_POSITION_FOLLOWING,
  );
  (next ?? all.find((candidate) => !element.contains(candidate)))?.focus(shown);
}

// Moves the focus to the last control before `element` in Tab's order, or to the page's last
// control when none comes before.
export function focusPrevious(element, doc = document) {
  const all = tabbable(doc).filter((candidate) => !element.contains(candidate));
  const before = all.filter((candidate) => element.compareDocumentPosition(candidate) & Node.DOCUMENT_POSITION_PRECEDING);
  (before.at(-1) ?? all.at(-1))?.focus(shown);
}
