// Copy buttons: an element with `data-copy` puts that text on the clipboard when clicked.
const COPIED_MS = 2000;

export function bindCopy(root = document) {
  for (const el of root.querySelectorAll('[data-copy]')) {
    if (el._sfc) continue;
    el._sfc = true;
    el.addEventListener('click', () => {
      const target = el.querySelector('span') ?? el;
      const before = target.textContent;
      const done = () => {
        el.setAttribute('data-copied', '');
        target.textContent = 'copied';
        setTimeout(() => {
          el.removeAttribute('data-copied');
          target.textContent = before;
        }, COPIED_MS);
      };
      const write = navigator.clipboard?.writeText(el.getAttribute('data-copy'));
      if (write) write.then(done, done);
      else done();
    });
  }
}
