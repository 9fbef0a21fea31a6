// Just enough of a page for the scene engine's `Scene` to run under node: elements with a style,
// a dataset and children, and canvases whose 2D context keeps the pixels it was given, so a test
// can read back what the scene painted. Animation frames are recorded and never fire: a test
// steps and draws the scene itself.
class Node {
  constructor(tag) {
    this.tagName = tag.toUpperCase();
    this.style = {};
    this.dataset = {};
    this.children = [];
    this.parent = null;
    this.attributes = {};
    this.className = '';
    this.textContent = '';
    this.box = { width: 0, height: 0 };
  }

  setAttribute(name, value) {
    this.attributes[name] = String(value);
  }

  appendChild(child) {
    child.parent = this;
    this.children.push(child);
    return child;
  }

  insertBefore(child, before) {
    child.parent = this;
    const i = this.children.indexOf(before);
    this.children.splice(i < 0 ? this.children.length : i, 0, child);
    return child;
  }

  remove() {
    if (!this.parent) return;
    this.parent.children.splice(this.parent.children.indexOf(this), 1);
    this.parent = null;
  }

  get offsetWidth() {
    return this.textContent.length * 7;
  }

  getBoundingClientRect() {
    return { left: 0, top: 0, ...this.box };
  }

  addEventListener() {}
}

class Canvas extends Node {
  constructor() {
    super('canvas');
    this.size = { width: 300, height: 150 };
    this.pixels = new Uint32Array(300 * 150);
    this.copies = [];
  }

  set width(w) {
    this.size.width = w;
    this.pixels = new Uint32Array(w * this.size.height);
  }

  get width() {
    return this.size.width;
  }

  set height(h) {
    this.size.height = h;
    this.pixels = new Uint32Array(this.size.width * h);
  }

  get height() {
    return this.size.height;
  }

  getContext() {
    const canvas = this;
    return {
      imageSmoothingEnabled: true,
      createImageData: (width, height) => ({ width, height, data: new Uint8ClampedArray(width * height * 4) }),
      putImageData(image, dx, dy, sx = 0, sy = 0, sw = image.width, sh = image.height) {
        canvas.copies.push([sx, sy, sw, sh]);
        const from = new Uint32Array(image.data.buffer);
        for (let y = sy; y < sy + sh; y++) {
          for (let x = sx; x < sx + sw; x++) canvas.pixels[(dy + y) * canvas.width + dx + x] = from[y * image.width + x];
        }
      },
    };
  }
}

// Installs the page globals the engine reads; returns a maker of scene elements of a given size.
export function installPage() {
  const frames = [];
  globalThis.document = { createElement: (tag) => (tag === 'canvas' ? new Canvas() : new Node(tag)) };
  globalThis.getComputedStyle = (el) => ({ position: el.style.position || 'static' });
  globalThis.requestAnimationFrame = (fn) => frames.push(fn);
  globalThis.cancelAnimationFrame = () => {};
  return {
    frames,
    element(width, height) {
      const el = new Node('div');
      el.box = { width, height };
      return el;
    },
  };
}

// The canvas a scene painted into, and its pixels.
export const canvasOf = (el) => el.children.find((c) => c instanceof Canvas);
