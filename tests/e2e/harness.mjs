// What the end-to-end tests run the desktop program in: a private X display, a temporary HOME
// with the stand-in release server behind its curl settings, and WebKitWebDriver, which starts
// the program and drives its window.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Capabilities, WebDriver } from 'selenium-webdriver';
import { Executor, HttpClient } from 'selenium-webdriver/http/index.js';
import * as environment from './environment.mjs';
import { decodePng, parseColour, ringGaps } from './png.mjs';

export { appBinary, eventually, processAlive, serviceCaller, serviceVersion, sleep } from './environment.mjs';
const { appBinary, eventually, freePort, processAlive } = environment;

// Processes this run started, stopped in reverse order at the end.
const started = [];
function track(child, name) {
  child.stderr?.on('data', (d) => process.env.SF_E2E_VERBOSE && process.stderr.write(`[${name}] ${d}`));
  started.push(child);
  return child;
}

// Temporary HOMEs, removed at the end together with a service left running in one of them, and
// those a program was started in; a HOME made deep inside its temporary folder is removed with it.
const homes = [];
const appHomes = new Set();
const homeFolders = new Map();

export async function stopAll() {
  for (const child of started.reverse()) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
  }
  started.length = 0;
  for (const home of homes) {
    // The program writes its exit status into its HOME as it ends: removing the HOME before that
    // would race with the write.
    if (appHomes.has(home)) await eventually('the program to end', () => exitStatus(home), 15_000).catch(() => {});
    const pidFile = path.join(home, '.config/sallowfen/up.pid');
    const pid = fs.existsSync(pidFile) ? Number(fs.readFileSync(pidFile, 'utf8').trim()) : 0;
    if (pid > 0 && processAlive(pid)) process.kill(pid, 'SIGTERM');
    await eventually('the service to end', () => (pid > 0 && processAlive(pid) ? undefined : true), 15_000).catch(() => {});
    fs.rmSync(homeFolders.get(home) ?? home, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
  homes.length = 0;
  appHomes.clear();
  homeFolders.clear();
}

// The test file's private display, started before its first test; after its last, everything the
// file started is stopped and its HOMEs are removed.
let display = null;
export const displayName = () => display;
export function useDisplay() {
  before(async () => {
    display = await environment.startDisplay(track);
  });
  after(stopAll);
}

// The text on the file's display's clipboard, as another program pasting it would get it.
export async function clipboardText() {
  const helper = fileURLToPath(new URL('clipboard.py', import.meta.url));
  const { stdout } = await promisify(execFile)('/usr/bin/python3', [helper], { env: { ...process.env, DISPLAY: display } });
  return stdout;
}

// A temporary HOME with the XDG folders inside it, and the release server that the guest's curl
// reaches under the release host's name. With `length`, the HOME's path is that many characters
// long, in folders made inside the temporary one.
export async function makeHome({ length = 0 } = {}) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sf-e2e-'));
  let home = folder;
  while (home.length < length) home = path.join(home, 'h'.repeat(Math.min(200, length - home.length - 1)));
  fs.mkdirSync(home, { recursive: true });
  homes.push(home);
  homeFolders.set(home, folder);
  for (const dir of ['.config', '.local/share', '.cache', '.local/state', 'run']) {
    fs.mkdirSync(path.join(home, dir), { recursive: true, mode: 0o700 });
  }
  await environment.startReleaseServer(home, track);
  // The system's URL opener, recording what it is asked to open.
  fs.mkdirSync(path.join(home, 'bin'));
  fs.writeFileSync(path.join(home, 'bin/xdg-open'), '#!/bin/sh\nprintf "%s\\n" "$@" >> "$HOME/opened"\n', {
    mode: 0o755,
  });
  return home;
}

export function setSwitches(home, switches) {
  const dir = path.join(home, '.sallowfen-standin');
  fs.mkdirSync(dir, { recursive: true });
  if (switches === null) fs.rmSync(path.join(dir, 'switches.json'), { force: true });
  else fs.writeFileSync(path.join(dir, 'switches.json'), JSON.stringify(switches));
}

// What the URL opener was asked to open, one address a line.
export function opened(home) {
  const file = path.join(home, 'opened');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
}

// The status the program ended with ("exit 0", "signal 9"), once it has ended.
export function exitStatus(home) {
  const file = path.join(home, 'exit-status');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').trim() || undefined : undefined;
}

// Starts WebKitWebDriver with the program's environment on the file's display (`useDisplay`) and
// opens a session: the driver starts the program, which shows its main window.
export async function openApp(home) {
  appHomes.add(home);
  const port = await freePort();
  // No shader cache in the temporary HOME: the engine's processes may still be writing it while the
  // HOME is removed at the end.
  const env = {
    ...environment.programEnv(home, display),
    SF_E2E_EXIT_FILE: path.join(home, 'exit-status'),
    MESA_SHADER_CACHE_DISABLE: 'true',
    // WebKitWebDriver cannot drive a page at rest that the engine paints without compositing.
    SF_WEBDRIVER_KEEP_COMPOSITING: '1',
  };
  track(spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] }), 'driver');
  const url = `http://127.0.0.1:${port}`;
  await eventually('WebKitWebDriver', () =>
    fetch(`${url}/status`).then((r) => (r.ok ? true : undefined)),
  );
  const caps = new Capabilities();
  caps.set('webkitgtk:browserOptions', { binary: appBinary, args: [] });
  return WebDriver.createSession(new Executor(new HttpClient(url)), caps);
}

// Invokes a command over the page's bridge and yields the reply envelope {ok} or {err}, parsed
// here from the JSON text the bridge answers with.
export async function bridge(driver, cmd, args = {}) {
  const text = await driver.executeAsyncScript(
    `const [cmd, args, done] = arguments;
     window.webkit.messageHandlers.sf.postMessage(JSON.stringify({ cmd, args }))
       .then(done, (e) => done(JSON.stringify({ thrown: String(e) })));`,
    cmd,
    args,
  );
  return JSON.parse(text);
}

// Saves what the window shows as build/screenshots/NAME.png, for a person to look at.
export async function screenshot(driver, name) {
  const dir = path.join(environment.required('SF_SOURCE_DIR'), 'build/screenshots');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${name}.png`), Buffer.from(await driver.takeScreenshot(), 'base64'));
}

// Whether the window paints the focus ring whole round what has the focus (the terminal's frame
// for its keyboard field), read from the screenshot's pixels: a style may name an outline that
// something clips away. The ring comes with the next frame painted, so the screenshots are taken
// until it is whole or `ms` has passed. Yields the sides (with the pixel looked at) where no ring is
// painted, none when it is whole, and the focused element's text.
export async function focusRing(driver, ms = 15_000) {
  const target = await driver.executeScript(`const a = document.activeElement;
    const holder = a.closest('.sf-term') ?? a;
    const r = holder.getBoundingClientRect();
    return { rect: { left: r.left, top: r.top, right: r.right, bottom: r.bottom }, width: innerWidth,
      colour: getComputedStyle(holder).getPropertyValue('--focus'), text: a.getAttribute('aria-label') || a.textContent.trim().slice(0, 40) };`);
  const colour = parseColour(target.colour);
  let gaps = null;
  await eventually('a whole focus ring', async () => {
    const image = decodePng(Buffer.from(await driver.takeScreenshot(), 'base64'));
    const scale = image.width / target.width;
    const rect = Object.fromEntries(Object.entries(target.rect).map(([side, at]) => [side, at * scale]));
    gaps = ringGaps(image, rect, colour, Math.ceil(6 * scale));
    return gaps.length === 0 ? true : undefined;
  }, ms).catch(() => {});
  return { gaps, text: target.text };
}

// Sets the window's inner size and waits until the page has it (the display applies a size in its
// own time).
export async function resizeWindow(driver, width, height) {
  await driver.manage().window().setRect({ width, height });
  await eventually(`the window at ${width}×${height}`, async () => {
    const [w, h] = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
    return w === width && h === height ? true : undefined;
  }, 30_000);
}

// How long a first start (install included) may take in these tests.
export const startLimit = 180_000;

// The page tabs' texts, once the start has ended and they show.
export const tabsShown = (driver) =>
  eventually('the page tabs', async () => {
    const tabs = await texts(driver, '.sf-tab');
    return tabs.length > 0 ? tabs : undefined;
  }, startLimit);

export const texts = (driver, css) =>
  driver.executeScript(`return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent.trim())`, css);

// The shown sandbox pane's terminal: its sandbox's name once its shell is there, else null.
export const shellShown = (driver) =>
  driver.executeScript(`const term = document.querySelector('.detail .sf-term');
    return term?.querySelector('.status').textContent === 'pty' ? term.querySelector('.sf-term__bar b').textContent : null`);

// The shown terminal's lines, one text.
export const terminalText = (driver) =>
  driver.executeScript(`const buffer = document.querySelector('.detail .xt').terminal.buffer.active;
    const lines = [];
    for (let y = 0; y < buffer.length; y += 1) lines.push(buffer.getLine(y).translateToString(true));
    return lines.join('\\n');`);

// An HTTP server on a loopback address that counts the requests it gets.
export async function countingServer(host) {
  const server = http.createServer((req, res) => {
    server.hits += 1;
    res.setHeader('access-control-allow-origin', '*');
    res.end('hello');
  });
  server.hits = 0;
  await new Promise((resolve) => server.listen(0, host, resolve));
  return server;
}
