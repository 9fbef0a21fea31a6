// The copy buttons: an element with `data-copy-text` puts that text on the system clipboard when
// clicked and says so on its label for a moment. Where the clipboard is refused, the text beside
// the button is selected so that the user can copy it by hand.

const copiedLabelMs = 2000;

function selectBeside(button) {
  const shown = button.parentElement?.querySelector('code, q');
  if (!shown) return;
  const range = document.createRange();
  range.selectNodeContents(shown);
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
}

// The label shown before a click, per button whose label is changed for now; a second click
// within the moment restores it first, so the label never keeps "copied".
const changed = new WeakMap();

function restore(button) {
  const shown = changed.get(button);
  if (!shown) return;
  clearTimeout(shown.timer);
  changed.delete(button);
  button.removeAttribute('data-copied');
  shown.label.textContent = shown.before;
}

async function copy(button) {
  restore(button);
  const text = button.dataset.copyText ?? '';
  const label = button.querySelector('span') ?? button;
  const before = label.textContent;
  let copied = true;
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    copied = false;
  }
  restore(button);
  if (copied) button.setAttribute('data-copied', '');
  else selectBeside(button);
  label.textContent = copied ? 'copied' : 'copy by hand';
  changed.set(button, { label, before, timer: setTimeout(() => restore(button), copiedLabelMs) });
}

// Binds every copy button inside `root` that is not bound yet; binding again is harmless.
export function bindCopyButtons(root) {
  for (const button of root.querySelectorAll('[data-copy-text]')) {
    if (button.dataset.copyBound === '1') continue;
    button.dataset.copyBound = '1';
    button.addEventListener('click', () => copy(button));
  }
}

// The binder as an action on the element that holds the buttons: it binds them once `ready` is
// true, and only while the element exists, so an answer that comes after the page has gone binds
// nothing.
export function copyButtons(node, ready) {
  if (ready) bindCopyButtons(node);
  return {
    update(next) {
      if (next) bindCopyButtons(node);
    },
  };
}
