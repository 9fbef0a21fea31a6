// The crab and its box on a 36 x 26 grid, feet on row 23, facing right (the scene mirrors it).
export const SPRITE = {
  K: '#0B1150', // outline
  B: '#F58F1F', // box
  b: '#C0620A', // box shade
  t: '#FFB75A', // box top
  d: '#1A1F5C', // doorway
  L: '#FFF5D6', // label and highlights
  R: '#FF4A26', // crab
  r: '#C62A0B', // crab shade
  P: '#9440FF', // claw
  p: '#5E1FB8', // claw shade
  W: '#FFFFFF', // eye white
  Z: '#4DF2D9', // sleep "z"
  T: '#FFF0C2', // tape
  X: '#FF2D55', // error cross
  S: '#FFE135',
  N: '#0B1150',
};

export const GRID_W = 36;
export const GRID_H = 26;
export const FEET = 23;
export const ANCHOR = 18;

function grid() {
  return Array.from({ length: GRID_H }, () => new Array(GRID_W).fill(''));
}

function rect(g, x, y, w, h, c) {
  for (let j = y; j < y + h; j++) {
    for (let i = x; i < x + w; i++) if (j >= 0 && j < GRID_H && i >= 0 && i < GRID_W) g[j][i] = c;
  }
}

// Two eyes at (x, y) and (x + gap, y); `look` puts the pupils on the side the crab glances to.
function eyes(g, x, y, gap, kind, look, lid) {
  for (const ex of [x, x + gap]) {
    if (kind === 'none') continue;
    if (kind === 'closed') {
      rect(g, ex, y + 1, 2, 1, lid);
    } else if (kind === 'x') {
      rect(g, ex, y, 2, 2, 'W');
      g[y][ex] = 'X';
      g[y + 1][ex + 1] = 'X';
    } else if (kind === 'wide') {
      rect(g, ex - 1, y - 1, 3, 3, 'W');
      g[y][ex + (look < 0 ? -1 : 1)] = 'K';
    } else {
      rect(g, ex, y, 2, 2, 'W');
      g[y + 1][ex + (look < 0 ? 0 : 1)] = 'K';
    }
  }
}

function legs(g, x0, y, frame) {
  const k = frame < 0 ? 0 : frame;
  for (let i = 0; i < 3; i++) {
    const bent = (k + i) % 2 === 1;
    const x = x0 + 3 * i;
    g[y][x + (bent ? 1 : 0)] = 'r';
    g[y + 1][x + (bent ? 1 : 0) + (k >= 2 ? 1 : 0)] = 'r';
  }
}

function box(g, pose, lift) {
  const top = 8 - lift;
  rect(g, 3, top, 17, 3, 't');
  rect(g, 3, top + 3, 17, 12, 'B');
  rect(g, 19, top + 3, 1, 12, 'b');
  rect(g, 3, top + 14, 17, 1, 'b');
  if (pose.label !== false) rect(g, 5, top + 6, 4, 2, 'L');
  if (pose.tape) {
    rect(g, 3, top + 7, 17, 2, 'T');
    rect(g, 10, top, 2, 15, 'T');
  } else {
    rect(g, 11, top + 5, 7, 9, 'd');
  }
  return top;
}

function crab(g, pose, top) {
  const out = pose.out ?? 3;
  const eye = pose.eye ?? 'open';
  const look = pose.look ?? 1;
  const claw = pose.claw ?? 0;
  if (pose.tape || out === 0) return;
  if (out === 1) {
    eyes(g, 12, top + 6, 3, eye, look, 'L');
    return;
  }
  if (out === 2) {
    rect(g, 15, top + 8, 8, 4, 'R');
    rect(g, 15, top + 11, 8, 1, 'r');
    rect(g, 17, top + 6, 1, 2, 'r');
    rect(g, 20, top + 6, 1, 2, 'r');
    eyes(g, 16, top + 4, 4, eye, look, 'r');
    rect(g, 23, top + 9, 2, 2, 'P');
    return;
  }
  // Fully out, standing on the sand in front of the doorway.
  rect(g, 23, 15, 8, 1, 'R');
  rect(g, 22, 16, 10, 4, 'R');
  rect(g, 23, 20, 8, 1, 'r');
  rect(g, 31, 17, 1, 3, 'r');
  rect(g, 24, 12, 1, 3, 'r');
  rect(g, 28, 12, 1, 3, 'r');
  eyes(g, 23, 10, 4, eye, look, 'r');
  if (claw === 2) {
    rect(g, 32, 13, 1, 4, 'p');
    rect(g, 31, 9, 3, 4, 'P');
    g[9][32] = '';
  } else if (claw === 3) {
    rect(g, 32, 16, 1, 2, 'p');
    rect(g, 33, 14, 2, 5, 'P');
    rect(g, 33, 16, 2, 1, 'p');
  } else {
    rect(g, 32, 16, 1, 2, 'p');
    rect(g, 33, 14, 2, 2, 'P');
    rect(g, 33, 17, 2, 2, 'P');
  }
  legs(g, 23, 21, pose.legs ?? -1);
}

function extras(g, pose, top) {
  if (pose.under) legs(g, 6, 20, pose.legs ?? 0), legs(g, 13, 20, ((pose.legs ?? 0) + 1) % 4);
  if (pose.dots !== undefined) {
    rect(g, 7, 0, 12, 5, 'L');
    g[0][7] = '';
    g[0][18] = '';
    g[4][7] = '';
    g[4][18] = '';
    rect(g, 9, 5, 2, 1, 'L');
    for (let i = 0; i < 3; i++) g[2][9 + 3 * i] = i < pose.dots ? 'd' : 'L';
  }
  if (pose.antenna) {
    rect(g, 5, top - 6, 1, 6, 'L');
    if (pose.antenna === 2) {
      for (let i = -1; i <= 1; i++) {
        g[top - 7 + i][5 + i] = 'X';
        g[top - 7 + i][5 - i] = 'X';
      }
    } else {
      g[top - 7][5] = 'S';
    }
  }
}

// Every empty cell next to a coloured cell (other than outline or doorway) becomes outline.
function outline(g) {
  const add = [];
  for (let y = 0; y < GRID_H; y++) {
    for (let x = 0; x < GRID_W; x++) {
      if (g[y][x] !== '') continue;
      for (const [dx, dy] of [[1, 0], [-1, 0], [0, 1], [0, -1]]) {
        const c = g[y + dy]?.[x + dx];
        if (c && c !== 'K' && c !== 'd') {
          add.push([x, y]);
          break;
        }
      }
    }
  }
  for (const [x, y] of add) g[y][x] = 'K';
}

const memo = new Map();

// A pose as its coloured cells: a flat list x, y, palette letter, x, y, letter, ...
export function frame(pose = {}) {
  const key = JSON.stringify(pose);
  const known = memo.get(key);
  if (known) return known;
  const g = grid();
  const top = box(g, pose, pose.under ? 3 : 0);
  crab(g, pose, top);
  extras(g, pose, top);
  outline(g);
  const cells = [];
  for (let y = 0; y < GRID_H; y++) {
    for (let x = 0; x < GRID_W; x++) if (g[y][x]) cells.push(x, y, g[y][x]);
  }
  memo.set(key, cells);
  return cells;
}
