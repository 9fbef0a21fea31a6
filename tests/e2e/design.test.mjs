// The design system in the real window: tokens, fonts, pips, the scene engine, and the beach with
// one labelled crab per sandbox on the sandboxes page, against the stand-in service.
import assert from 'node:assert/strict';
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import {
  displayName,
  eventually,
  makeHome,
  openApp,
  resizeWindow,
  screenshot,
  serviceCaller,
  serviceVersion,
  setSwitches,
  sleep,
  startLimit,
  tabsShown,
  useDisplay,
  texts,
} from './harness.mjs';

useDisplay();

// A picture of the window for a person to look at, taken once the fonts have come and the window
// paints afresh (the beach moves, so two pictures of a live window differ).
async function picture(driver, name) {
  await driver.executeAsyncScript('document.fonts.ready.then(() => arguments[0]())');
  await eventually('the window to paint afresh', async () => {
    const before = await driver.takeScreenshot();
    await sleep(300);
    return (await driver.takeScreenshot()) !== before ? true : undefined;
  });
  await screenshot(driver, name);
}

// The labels over the crabs, as [name, state] in the order of the page.
const labels = (driver) =>
  driver.executeScript(
    `return [...document.querySelectorAll('.sf-scene-tag')].map((e) => [e.textContent, e.dataset.state ?? null])`,
  );

// What the scene engine holds for the sandboxes page's scene.
const sceneState = (driver) =>
  driver.executeScript(`
    const el = document.querySelector('.scene');
    const s = el?._sf;
    return s ? { time: s.o.time, modes: s.crabs.map((c) => c.mode), labels: s.o.labels } : null;`);

describe('the design system in the window', { timeout: 600_000 }, () => {
  let driver;
  let home;
  let call;

  before(async () => {
    home = await makeHome();
    // The service answers late, so the start screen stays long enough to be looked at.
    setSwitches(home, { slow_ready: 8 });
    driver = await openApp(home);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  it('shows the start screen in the dark theme with its beach and blinking pip', async () => {
    await eventually('the start screen with its scene', async () =>
      (await driver.executeScript(
        `return document.querySelector('.scene canvas') !== null && document.querySelectorAll('.steps li').length > 1`,
      )) || undefined,
    startLimit);
    const start = await driver.executeScript(`
      const status = [...document.querySelectorAll('.steps .sf-status')].at(-1);
      const pip = status.querySelector('.sf-pip');
      return { state: status.dataset.state, animation: getComputedStyle(pip).animationName,
               alt: getComputedStyle(pip).getPropertyValue('--pip-alt').trim(),
               scene: document.querySelector('.scene')._sf.o.time };`);
    assert.equal(start.state, 'starting');
    assert.equal(start.animation, 'sf-peek');
    assert.match(start.alt, /^url\("data:image\/svg\+xml,/);
    assert.equal(start.scene, 'night');
    await picture(driver, 'start-screen');
  });

  it('paints with the tokens, the fonts and the pips of the design system', async () => {
    await tabsShown(driver);
    setSwitches(home, null);
    call = serviceCaller(home);
    const look = await driver.executeAsyncScript(`
      const done = arguments[0];
      const families = ['16px "Departure Mono"', '16px "Schibsted Grotesk"', '16px "Redaction 20"', '16px "Redaction 50"'];
      Promise.all(families.map((f) => document.fonts.load(f))).then(() => {
        const pip = document.createElement('span');
        pip.className = 'sf-pip';
        pip.dataset.state = 'running';
        document.body.appendChild(pip);
        const plain = document.createElement('span');
        plain.className = 'sf-pip';
        document.body.appendChild(plain);
        const root = getComputedStyle(document.documentElement);
        const result = {
          background: getComputedStyle(document.body).backgroundColor,
          theme: document.documentElement.dataset.theme,
          fonts: families.map((f) => document.fonts.check(f)),
          running: getComputedStyle(pip).getPropertyValue('--pip').trim(),
          plain: getComputedStyle(plain).getPropertyValue('--pip').trim(),
          size: [pip.getBoundingClientRect().width, pip.getBoundingClientRect().height],
          termBg: root.getPropertyValue('--term-bg').trim(),
          mono: root.getPropertyValue('--font-mono').trim(),
          version: window.Sallowfen?.version,
          members: Object.keys(window.Sallowfen ?? {}).sort(),
        };
        pip.remove();
        plain.remove();
        done(result);
      }, (e) => done({ error: String(e) }));`);
    assert.equal(look.background, 'rgb(10, 17, 80)');
    assert.equal(look.theme, 'dark');
    assert.deepEqual(look.fonts, [true, true, true, true]);
    assert.match(look.running, /^url\("data:image\/svg\+xml,.*Sandbox running/);
    assert.notEqual(look.running, look.plain);
    assert.deepEqual(look.size, [16, 13]);
    assert.equal(look.termBg, '#050A2E');
    assert.match(look.mono, /^"Departure Mono"/);
    assert.equal(look.version, '3.1.0');
    assert.deepEqual(look.members, ['ANIM', 'Player', 'SPRITE', 'Scene', 'TIMES', 'bindCopy', 'frame', 'mount', 'version']);
  });

  it('keeps the header on one line at every width from the least, with the longest host chip', async () => {
    // How the header lies: the lines each item's text takes, whether one item runs into the next
    // or past the header, and whether anything is wider than the window.
    const header = () =>
      driver.executeScript(`
        const nav = document.querySelector('.nav');
        const lines = (element) => {
          const range = document.createRange();
          range.selectNodeContents(element);
          return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
        };
        const items = [...nav.children].filter((e) => !e.classList.contains('grow'));
        const boxes = items.map((e) => e.getBoundingClientRect());
        const texts = [nav.querySelector('.chip'), ...nav.querySelectorAll('.sf-tab'), nav.querySelector('.sf-eyebrow')];
        return {
          chip: nav.querySelector('.chip').textContent,
          lines: texts.map((e) => [e.textContent, lines(e)]).filter(([, n]) => n !== 1),
          clipped: [nav.querySelector('.chip'), ...nav.querySelectorAll('.sf-tab')]
            .filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent),
          overlaps: boxes.slice(1).filter((b, i) => b.left < boxes[i].right - 0.5).length,
          past: boxes.at(-1).right > nav.getBoundingClientRect().right - 16 + 0.5,
          wider: [document.documentElement.scrollWidth > innerWidth, nav.scrollWidth > nav.clientWidth],
          url: nav.querySelector('.sf-eyebrow').title,
        };`);
    const longest = `Linux VM (Lima) · sallowfen ${serviceVersion}`;
    const shown = `this machine · sallowfen ${serviceVersion}`;
    const url = await driver.executeScript(`return document.querySelector('.nav .sf-eyebrow').textContent`);
    try {
      for (const chip of [shown, longest]) {
        // The page shows one host kind; the longest label of the others is put in its place.
        await driver.executeScript(`document.querySelector('.nav .chip').textContent = arguments[0]`, chip);
        for (const [width, height] of [[960, 600], [1024, 600], [1360, 880], [1920, 1080], [2560, 1440]]) {
          await resizeWindow(driver, width, height);
          assert.deepEqual(
            await header(),
            { chip, lines: [], clipped: [], overlaps: 0, past: false, wider: [false, false], url },
            `${chip} at ${width} px`,
          );
          if (width === 960) await picture(driver, chip === shown ? 'header-960' : 'header-960-longest-chip');
        }
      }
    } finally {
      await driver.executeScript(`document.querySelector('.nav .chip').textContent = arguments[0]`, shown);
      await resizeWindow(driver, 1360, 880);
    }
  });

  it('shows the night beach with one sleeping crab while there are no sandboxes', async () => {
    assert.deepEqual(await eventually('the empty beach', () => sceneState(driver).then((s) => s ?? undefined)), {
      time: 'night',
      modes: ['sleep'],
      labels: false,
    });
    assert.deepEqual(await labels(driver), []);
    await picture(driver, 'sandboxes-page');
  });

  it('gives the six newest of seven sandboxes a labelled crab, and lets a deleted one walk into the sea', async () => {
    const made = [];
    for (let i = 1; i <= 7; i++) made.push(await call('POST', '/v1/sandboxes', { name: `crab-${i}` }));
    await call('POST', `/v1/sandboxes/${made[5].id}/sleep`);
    await call('POST', `/v1/sandboxes/${made[4].id}/stop`);

    const expected = async () => {
      const { sandboxes } = await call('GET', '/v1/sandboxes');
      return sandboxes.slice(0, 6).map((s) => [s.name, s.state]);
    };
    const want = await expected();
    assert.deepEqual(want.map(([n]) => n), ['crab-7', 'crab-6', 'crab-5', 'crab-4', 'crab-3', 'crab-2']);
    const sameSet = (a, b) => JSON.stringify([...a].sort()) === JSON.stringify([...b].sort());
    await eventually('six labels with their states', async () => (sameSet(await labels(driver), want) ? true : undefined), 30_000);
    assert.deepEqual(
      Object.fromEntries(await labels(driver)),
      { 'crab-7': 'running', 'crab-6': 'sleeping', 'crab-5': 'stopped', 'crab-4': 'running', 'crab-3': 'running', 'crab-2': 'running' },
    );
    const scene = await sceneState(driver);
    assert.equal(scene.time, 'deep');
    assert.equal(scene.labels, true);
    // Labels sit over the scene, not at its top left corner.
    const placed = await driver.executeScript(`
      const box = document.querySelector('.scene').getBoundingClientRect();
      return [...document.querySelectorAll('.sf-scene-tag')].every((t) => {
        const r = t.getBoundingClientRect();
        return r.left > box.left && r.right < box.right && r.top >= box.top && r.bottom < box.bottom;
      });`);
    assert.equal(placed, true);
    await picture(driver, 'sandboxes-page-crabs');

    await call('DELETE', `/v1/sandboxes/${made[6].id}`);
    const seen = await eventually('the deleted crab leaving', async () => {
      const now = Object.fromEntries(await labels(driver));
      return now['crab-7'] === 'deleting' ? now : undefined;
    }, 30_000, 50);
    assert.ok('crab-1' in seen, 'the seventh drops in as the deleted one leaves');
    await eventually('the deleted crab gone', async () => {
      const names = (await labels(driver)).map(([n]) => n);
      return !names.includes('crab-7') && names.length === 6 ? true : undefined;
    }, 60_000);
    const now = await expected();
    await eventually('the labels to match the refreshed list', async () =>
      (sameSet(await labels(driver), now) ? true : undefined), 10_000);
  });

  it('goes back to the night beach when the last sandbox is gone', async () => {
    const { sandboxes } = await call('GET', '/v1/sandboxes');
    for (const s of sandboxes) await call('DELETE', `/v1/sandboxes/${s.id}`);
    const empty = await eventually('the empty beach', async () => {
      const s = await sceneState(driver);
      return s?.time === 'night' ? s : undefined;
    }, 30_000);
    assert.deepEqual(empty.modes, ['sleep']);
    assert.deepEqual(await labels(driver), []);
  });
});

describe('the beach with reduced motion', { timeout: 400_000 }, () => {
  let driver;
  let home;

  before(async () => {
    home = await makeHome();
    // The web engine takes the reduced-motion preference from the toolkit's animation setting.
    fs.mkdirSync(path.join(home, '.config/gtk-3.0'), { recursive: true });
    fs.writeFileSync(path.join(home, '.config/gtk-3.0/settings.ini'), '[Settings]\ngtk-enable-animations=false\n');
    driver = await openApp(home);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  it('still draws the crabs and their labels, in place', async () => {
    await tabsShown(driver);
    assert.equal(await driver.executeScript(`return matchMedia('(prefers-reduced-motion: reduce)').matches`), true);
    // A beach with labels, as the sandboxes page makes it, fed a list after it was made.
    const drawn = await driver.executeScript(`
      const el = document.createElement('div');
      Object.assign(el.style, { position: 'fixed', left: '0', top: '0', width: '900px', height: '190px', zIndex: '10' });
      document.body.appendChild(el);
      const scene = new window.Sallowfen.Scene(el, { crabs: 0, wander: false, labels: true, time: 'deep', px: 3 });
      scene.sync([{ name: 'calm-1', state: 'running' }, { name: 'calm-2', state: 'sleeping' }, { name: 'calm-3', state: 'stopped' }]);
      const box = el.getBoundingClientRect();
      const tags = [...el.querySelectorAll('.sf-scene-tag')].map((t) => [t.textContent, t.dataset.state, t.getBoundingClientRect()]);
      const canvas = el.querySelector('canvas');
      const px = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let painted = 0;
      for (let i = 3; i < px.length; i += 4) if (px[i] !== 0) painted++;
      const result = {
        tags: tags.map(([name, state]) => [name, state]),
        inside: tags.every(([, , r]) => r.left > box.left && r.top > box.top && r.bottom < box.bottom),
        painted: painted / (px.length / 4),
        modes: scene.crabs.map((c) => c.mode),
      };
      scene.destroy();
      el.remove();
      return result;`);
    assert.deepEqual(drawn.tags, [['calm-1', 'running'], ['calm-2', 'sleeping'], ['calm-3', 'stopped']]);
    assert.equal(drawn.inside, true);
    assert.equal(drawn.painted, 1);
    assert.deepEqual(drawn.modes, ['idle', 'sleep', 'stopped']);
  });
});

// What a window manager and other windows do to the program's window (tests/e2e/x11_window.py).
const x11 = path.join(path.dirname(fileURLToPath(import.meta.url)), 'x11_window.py');
const x11Env = () => ({ ...process.env, DISPLAY: displayName() });
const x11Window = (...args) => execFileSync('python3', [x11, ...args], { env: x11Env() });
async function cover() {
  const child = spawn('python3', [x11, 'cover'], { env: x11Env(), stdio: ['pipe', 'pipe', 'inherit'] });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', (code) => reject(new Error(`the covering window exited with ${code}`)));
  });
  return () =>
    new Promise((resolve) => {
      child.once('exit', resolve);
      child.stdin.end();
    });
}

// A window with one sandbox's crab on the sandboxes page; `call` reaches the stand-in service.
async function watchedWindow(home) {
  const driver = await openApp(home);
  await tabsShown(driver);
  const call = serviceCaller(home);
  await call('POST', '/v1/sandboxes', { name: 'seen-1' });
  await eventually('the crab', async () => ((await labels(driver)).length === 1 ? true : undefined), 30_000);
  return { driver, call };
}

// The page's visibility, the scene's time and the listed sandboxes.
const look = (driver) =>
  driver.executeScript(`return { visibility: document.visibilityState, t: document.querySelector('.scene')._sf.t,
    listed: document.querySelectorAll('.rows .item').length };`);

// Out of sight, the scene stands still while the list refresh goes on; back in sight, the scene
// goes on from where it stood. `hide` takes the window out of sight and yields what shows it again.
async function restsWhileUnseen({ driver, call }, hide, listed) {
  const show = await hide();
  const hidden = await eventually('the page hidden', async () => {
    const now = await look(driver);
    return now.visibility === 'hidden' ? now : undefined;
  }, 10_000);
  await call('POST', '/v1/sandboxes', { name: `seen-${listed + 1}` });
  await eventually('the refreshed list while hidden', async () => ((await look(driver)).listed === listed + 1 ? true : undefined), 15_000);
  const still = await look(driver);
  assert.equal(still.visibility, 'hidden');
  assert.equal(still.t, hidden.t, 'the scene stands still');
  await show();
  const shownAt = Date.now();
  const moving = await eventually('the scene moving again', async () => {
    const now = await look(driver);
    return now.visibility === 'visible' && now.t > hidden.t ? now : undefined;
  }, 10_000);
  // It lost none of its place and made up none of the time it stood.
  assert.ok(moving.t - hidden.t <= (Date.now() - shownAt) / 1000 + 0.5, `t ${hidden.t} then ${moving.t}`);
}

describe('the window nobody sees', { timeout: 400_000 }, () => {
  let window;

  before(async () => {
    window = await watchedWindow(await makeHome());
  });
  after(async () => {
    await window?.driver.quit().catch(() => {});
  });

  it('rests while minimized and goes on once restored', async () => {
    await restsWhileUnseen(window, async () => {
      x11Window('minimize', 'Sallowfen');
      return async () => x11Window('restore', 'Sallowfen');
    }, 1);
  });

  it('rests while another window covers it whole and goes on once uncovered', async () => {
    await restsWhileUnseen(window, cover, 2);
  });
});

// Starts openbox on the file's display and waits until it manages the display: until the root
// window names this very openbox, which it does once it holds the display's window manager
// selection. An openbox that ends first fails the wait at once, with what it said.
async function startWindowManager(home) {
  const manager = spawn('openbox', ['--sm-disable'], {
    env: { ...x11Env(), HOME: home, XDG_CONFIG_HOME: path.join(home, '.config'), XDG_CACHE_HOME: path.join(home, '.cache') },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  // Openbox says why it ends on its standard output.
  let said = '';
  for (const stream of [manager.stdout, manager.stderr]) {
    stream.on('data', (d) => {
      said += d;
    });
  }
  const closed = new Promise((resolve) => manager.once('close', resolve));
  const state = await eventually('the window manager', async () => {
    if (manager.exitCode !== null || manager.signalCode !== null) return 'ended';
    const { stdout } = await promisify(execFile)('xprop', ['-root', '_OPENBOX_PID'], { env: x11Env() });
    return stdout.trim().endsWith(`= ${manager.pid}`) ? 'managing' : undefined;
  }, startLimit);
  if (state === 'ended') {
    await closed;
    throw new Error(`openbox ended (${manager.exitCode ?? manager.signalCode}) before it managed the display: ${said}`);
  }
  return manager;
}

// A window manager says what it does to a window in its own ways: minimized, the window is
// unmapped and marked hidden; on another workspace, it is only unmapped.
describe('the window nobody sees, under a window manager', { timeout: 400_000 }, () => {
  let manager;
  let window;

  before(async () => {
    const home = await makeHome();
    manager = await startWindowManager(home);
    window = await watchedWindow(home);
  });
  after(async () => {
    await window?.driver.quit().catch(() => {});
    manager?.kill();
  });

  it('rests while minimized and goes on once shown again', async () => {
    await restsWhileUnseen(window, async () => {
      x11Window('iconify', 'Sallowfen');
      return async () => x11Window('activate', 'Sallowfen');
    }, 1);
  });

  it('rests while another window covers it whole and goes on once uncovered', async () => {
    await restsWhileUnseen(window, cover, 2);
  });

  it('rests while another workspace shows and goes on once back on its own', async () => {
    await restsWhileUnseen(window, async () => {
      x11Window('workspace', '1');
      return async () => x11Window('workspace', '0');
    }, 3);
  });
});
