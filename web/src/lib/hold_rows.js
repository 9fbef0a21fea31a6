// Rows that hold still under the pointer. The sandbox list is newest first, so a sandbox made
// elsewhere would push every row down under a resting pointer and one deleted elsewhere would pull
// them up: a click meant for the row the user saw would choose its neighbour. While the pointer is
// over the list, the row under it (or, when that row went, the nearest below it) keeps its place
// on screen: the list scrolls by what came or went above it, and where scrolling cannot reach,
// room opens just above that row (where a row went) or below the last row (so the list can scroll
// a new row out of view above). The room closes when the pointer leaves the list; then the list
// is newest first from its top again, as it always is for a pointer elsewhere.

// Where the list stands so that its held row is back where it was seen. `seen` is the row's top as
// it was, from the top of the list's visible box; `offset` its top now, from the top of the list's
// content (no room open); `content` the content's height and `view` the visible box's. Answers
// the room to open just above the row, the scroll position, and the room to open below the last
// row so that the list can scroll that far.
export function holdPlace({ seen, offset, content, view }) {
  // The row is seen at offset + above - scroll.
  const shift = seen - offset;
  const above = Math.max(0, shift);
  const scroll = above - shift;
  const below = scroll > 0 ? Math.max(0, scroll + view - content - above) : 0;
  return { above, scroll, below };
}

// Which row to hold, of the rows `seen` (in the list's order) before a change: the first still
// listed (`listed(row)`) of the row under the pointer and those below it, else the nearest still
// listed above it. `at` is the index of the row under the pointer, or of the first row below it
// (the length of `seen` when the pointer is below them all). Answers an index into `seen`, or -1.
export function heldRow(seen, at, listed) {
  for (let i = Math.max(0, at); i < seen.length; i += 1) if (listed(seen[i])) return i;
  for (let i = Math.min(at, seen.length) - 1; i >= 0; i -= 1) if (listed(seen[i])) return i;
  return -1;
}

// Holds the rows of `list` (a scrolling element whose rows carry `data-key`) under the pointer.
// The page calls `before` just before it changes the rows and `after` once they are changed;
// `release` closes the room at once (for a change the user made, as a filter). Answers those and
// `destroy`.
export function holdRows(list, win = window) {
  const doc = list.ownerDocument;
  let pointer = null;
  let seen = null;
  // The row that has room opened above it, and the room below the last row.
  let roomRow = null;
  let below = 0;

  const onmove = (event) => (pointer = { x: event.clientX, y: event.clientY });
  const onout = (event) => {
    if (event.relatedTarget === null) pointer = null;
  };
  win.addEventListener('pointermove', onmove, { capture: true, passive: true });
  win.addEventListener('pointerdown', onmove, { capture: true, passive: true });
  doc.addEventListener('mouseout', onout, true);
  list.addEventListener('pointerleave', release);
  list.addEventListener('scroll', shrinkBelow, { passive: true });

  function setBelow(height) {
    below = height;
    if (height > 0) list.style.setProperty('--room-below', `${height}px`);
    else list.style.removeProperty('--room-below');
  }
  function setAbove(row, height) {
    if (roomRow !== null && roomRow !== row) roomRow.style.removeProperty('margin-top');
    roomRow = height > 0 ? row : null;
    if (height > 0) row.style.setProperty('margin-top', `${height}px`, 'important');
  }
  function release() {
    setAbove(null, 0);
    setBelow(0);
  }
  // Room below that the user scrolled back from is no longer needed to keep any row in place.
  function shrinkBelow() {
    if (below === 0) return;
    const needed = Math.max(0, list.scrollTop + list.clientHeight - (list.scrollHeight - below));
    if (needed < below) setBelow(needed);
  }

  const rows = () => [...list.querySelectorAll(':scope > [data-key]')];
  const box = () => {
    const rect = list.getBoundingClientRect();
    return { top: rect.top + list.clientTop, height: list.clientHeight };
  };
  function pointerOver() {
    if (pointer === null) return false;
    const hit = doc.elementFromPoint(pointer.x, pointer.y);
    return hit !== null && list.contains(hit);
  }

  function before() {
    seen = null;
    if (!pointerOver()) return;
    const { top, height } = box();
    const shown = rows()
      .map((row) => ({ key: row.dataset.key, rect: row.getBoundingClientRect() }))
      .filter(({ rect }) => rect.bottom > top && rect.top < top + height);
    const at = shown.findIndex(({ rect }) => rect.bottom > pointer.y);
    seen = { rows: shown.map(({ key, rect }) => ({ key, top: rect.top - top })), at: at === -1 ? shown.length : at };
  }

  function after() {
    const was = seen;
    seen = null;
    if (was === null) {
      release();
      return;
    }
    const byKey = new Map(rows().map((row) => [row.dataset.key, row]));
    const index = heldRow(was.rows, was.at, (row) => byKey.has(row.key));
    if (index === -1) return release();
    const row = byKey.get(was.rows[index].key);
    // Measured with no room open, in the list's content from its top: where the rows stand on
    // their own.
    release();
    const { top, height } = box();
    const inContent = (y) => y - top + list.scrollTop;
    const place = holdPlace({
      seen: was.rows[index].top,
      offset: inContent(row.getBoundingClientRect().top),
      content: inContent(list.lastElementChild.getBoundingClientRect().bottom),
      view: height,
    });
    setAbove(row, place.above);
    setBelow(place.below);
    list.scrollTop = place.scroll;
  }

  return {
    before,
    after,
    release,
    destroy() {
      release();
      win.removeEventListener('pointermove', onmove, { capture: true });
      win.removeEventListener('pointerdown', onmove, { capture: true });
      doc.removeEventListener('mouseout', onout, true);
      list.removeEventListener('pointerleave', release);
      list.removeEventListener('scroll', shrinkBelow);
    },
  };
}
