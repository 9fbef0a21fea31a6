// The status pips: 16 x 13 pixel pictures of the crab and its box, one per sandbox state, as SVG.
// The build writes them into the component style sheet; the favicon is the running pip.
import { SPRITE } from './scene/sprites.js';

export const STATES = [
  'running',
  'starting',
  'creating',
  'restoring',
  'sleeping',
  'stopped',
  'failed',
  'resting',
  'queued',
  'offline',
  'snapshotting',
  'deleting',
  'moving',
];
// States whose pip alternates with a second picture.
export const BLINKING = ['starting', 'creating', 'restoring'];

const W = 16;
const H = 13;

function draw(paint) {
  const g = Array.from({ length: H }, () => new Array(W).fill(''));
  const rect = (x, y, w, h, c) => {
    for (let j = y; j < y + h; j++) for (let i = x; i < x + w; i++) if (g[j]?.[i] !== undefined) g[j][i] = c;
  };
  paint(rect);
  // The same outline rule as the scene's sprites.
  const add = [];
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      if (g[y][x]) continue;
      if ([[1, 0], [-1, 0], [0, 1], [0, -1]].some(([dx, dy]) => { const c = g[y + dy]?.[x + dx]; return c && c !== 'K' && c !== 'd'; })) add.push([x, y]);
    }
  }
  for (const [x, y] of add) g[y][x] = 'K';
  return g;
}

// The box: top row 4, front rows 5 to 10, doorway on its left side; `lift` raises it.
function box(rect, { door = true, tape = false, lift = 0 } = {}) {
  rect(6, 4 - lift, 9, 1, 't');
  rect(6, 5 - lift, 9, 6, 'B');
  rect(14, 5 - lift, 1, 6, 'b');
  rect(6, 10 - lift, 9, 1, 'b');
  if (tape) {
    rect(6, 7 - lift, 9, 1, 'T');
    rect(10, 4 - lift, 1, 7, 'T');
  } else if (door) {
    rect(7, 6 - lift, 4, 5, 'd');
  }
}

const doorEyes = (rect, kind = 'open', look = -1) => {
  for (const x of [7, 9]) {
    if (kind === 'closed') rect(x, 8, 2, 1, 'L');
    else if (kind === 'x') rect(x, 7, 1, 1, 'X'), rect(x + 1, 8, 1, 1, 'X');
    else rect(x, 7, 2, 2, 'W'), rect(x + (look < 0 ? 0 : 1), 8, 1, 1, 'K');
  }
};

function crabOut(rect, eye = 'open') {
  rect(1, 8, 4, 2, 'R');
  rect(1, 10, 4, 1, 'r');
  rect(1, 7, 1, 1, 'r');
  rect(4, 7, 1, 1, 'r');
  if (eye === 'x') rect(1, 5, 1, 1, 'X'), rect(4, 5, 1, 1, 'X');
  else rect(1, 5, 1, 2, 'W'), rect(4, 5, 1, 2, 'W'), rect(1, 6, 1, 1, 'K'), rect(4, 6, 1, 1, 'K');
  rect(0, 9, 1, 1, 'P');
  rect(1, 11, 1, 1, 'r');
  rect(4, 11, 1, 1, 'r');
}

const PICTURES = {
  default: (r) => box(r),
  running: (r) => (box(r), crabOut(r)),
  starting: (r) => (box(r), doorEyes(r)),
  creating: (r) => (box(r), doorEyes(r), r(2, 1, 1, 3, 'S'), r(1, 2, 3, 1, 'S')),
  restoring: (r) => (box(r), doorEyes(r, 'open', 1), r(1, 2, 3, 1, 'L'), r(1, 3, 1, 2, 'L'), r(3, 1, 1, 1, 'L')),
  sleeping: (r) => (box(r), doorEyes(r, 'closed'), r(1, 1, 3, 1, 'Z'), r(2, 2, 1, 1, 'Z'), r(1, 3, 3, 1, 'Z')),
  stopped: (r) => (box(r), r(1, 5, 1, 4, 'L'), r(3, 5, 1, 4, 'L')),
  failed: (r) => (box(r), crabOut(r, 'x'), r(2, 1, 1, 1, 'L'), r(3, 0, 1, 1, 'L')),
  resting: (r) => box(r, { tape: true }),
  queued: (r) => (box(r), doorEyes(r), r(0, 0, 5, 3, 'L'), r(1, 1, 1, 1, 'd'), r(3, 1, 1, 1, 'd')),
  offline: (r) => (box(r), doorEyes(r), r(12, 1, 1, 2, 'L'), r(11, 0, 1, 1, 'X'), r(13, 0, 1, 1, 'X')),
  snapshotting: (r) => (box(r), crabOut(r), r(0, 2, 1, 1, 'W'), r(2, 1, 1, 1, 'W'), r(4, 2, 1, 1, 'W')),
  deleting: (r) => (box(r, { door: false }), r(0, 11, 16, 1, 'Z'), r(1, 10, 3, 1, 'Z')),
  moving: (r) => (box(r, { lift: 1 }), doorEyes(r), r(7, 10, 1, 2, 'r'), r(10, 10, 1, 2, 'r'), r(13, 10, 1, 2, 'r')),
};

// The second picture of the starting states: the eyes glance the other way, then blink.
const ALT = (r) => (box(r), doorEyes(r, 'open', 1), r(2, 2, 1, 1, 'L'));

const escape = (svg) => svg.replace(/%/g, '%25').replace(/#/g, '%23').replace(/</g, '%3C').replace(/>/g, '%3E').replace(/"/g, "'");

function rects(g, dy = 0) {
  let out = '';
  for (let y = 0; y < H; y++) {
    let x = 0;
    while (x < W) {
      const c = g[y][x];
      let n = 1;
      while (c && g[y][x + n] === c) n++;
      if (c) out += `<rect x='${x}' y='${y + dy}' width='${n}' height='1' fill='${SPRITE[c]}'/>`;
      x += n;
    }
  }
  return out;
}

// One pip as SVG text; `title` names it for assistive technology.
export function pipSvg(state) {
  const picture = state === 'alt' ? ALT : PICTURES[state] ?? PICTURES.default;
  const title = state === 'default' ? '' : `<title>Sandbox ${state === 'alt' ? 'starting' : state}</title>`;
  return `<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 ${W} ${H}' width='${W}' height='${H}' shape-rendering='crispEdges'>${title}${rects(draw(picture))}</svg>`;
}

export const pipUrl = (state) => `url("data:image/svg+xml,${escape(pipSvg(state))}")`;

// The page icon: the running pip in a square view box.
export function faviconSvg() {
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16" width="16" height="16" shape-rendering="crispEdges" role="img" aria-label="Sallowfen"><title>Sallowfen</title>${rects(draw(PICTURES.running), 2).replace(/'/g, '"')}</svg>\n`;
}

// The pip rules of the component style sheet.
export function pipCss() {
  const lines = [`.sf-pip { --pip: ${pipUrl('default')}; }`];
  for (const s of STATES) {
    lines.push(`.sf-pip[data-state="${s}"], .sf-status[data-state="${s}"] .sf-pip { --pip: ${pipUrl(s)}; }`);
  }
  const alt = BLINKING.map((s) => `.sf-status[data-state="${s}"] .sf-pip`).join(', ');
  lines.push(`${alt} { --pip-alt: ${pipUrl('alt')}; animation: sf-peek 1.2s step-end infinite; }`);
  return `${lines.join('\n')}\n`;
}
