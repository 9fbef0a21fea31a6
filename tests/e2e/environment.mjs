// What the desktop program is run in, for the end-to-end tests and the desktop benchmark alike: a
// private X display and a temporary HOME whose curl reaches the stand-in release server under the
// release host's name. It needs no node packages.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';

export const required = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run this through ctest or bench/desktop_bench.sh`);
  return value;
};
export const appBinary = required('SF_DESKTOP_APP');
const standinDir = required('SF_STANDIN_DIR');
const sourceDir = required('SF_SOURCE_DIR');
const readVersion = (standin) => fs.readFileSync(path.join(standin, 'service-version'), 'utf8').trim();
export const serviceVersion = readVersion(standinDir);

// What a program needs of the tree it was built in to be installed: that build's stand-in release
// (its installer, whose digest the program's pins name, the service's version, the test CA) and the
// release server of its sources. A program of another build (a baseline a benchmark compares with)
// refuses this build's installer when the two differ. `binary` is any file under a build folder;
// one found in no build folder gets this tree's. `buildDir` is the build folder, when one was found.
export function buildTreeOf(binary) {
  const own = { standinDir, sourceDir };
  for (let dir = path.dirname(path.resolve(binary)); dir !== path.dirname(dir); dir = path.dirname(dir)) {
    const cache = path.join(dir, 'CMakeCache.txt');
    if (!fs.existsSync(cache)) continue;
    const home = /^CMAKE_HOME_DIRECTORY:INTERNAL=(.*)$/m.exec(fs.readFileSync(cache, 'utf8'));
    const standin = path.join(dir, 'standin');
    if (!home || !fs.existsSync(path.join(standin, 'service-version'))) return own;
    return { standinDir: standin, sourceDir: home[1], buildDir: dir };
  }
  return own;
}
const releaseHost = 'releases.sallowfen.test';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls `probe` every `every` ms until it yields a value other than undefined, or fails after `ms`.
export async function eventually(what, probe, ms = 60_000, every = 100) {
  const deadline = Date.now() + ms;
  let last;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ''}`);
    await sleep(every);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Whether the process still runs: a zombie has ended, only its parent has not collected it yet.
export function processAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// Starts Xvfb on a free display, as large as the largest window the tests try (2560×1440); `track`
// registers the child for the caller's clean-up. The display never resets: a reset, which by
// default follows the exit of the last client that finished connecting, drops the clients still
// connecting, so a program started while the tests look at an otherwise empty display through
// short-lived clients (xprop) would lose its display.
export async function startDisplay(track) {
  const child = track(
    spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '2560x1440x24', '-nolisten', 'tcp', '-noreset'], {
      stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    }),
    'Xvfb',
  );
  let timer;
  const number = await Promise.race([
    new Promise((resolve, reject) => {
      let text = '';
      child.stdio[3].on('data', (d) => {
        text += d;
        if (text.includes('\n')) resolve(text.trim());
      });
      child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
    }),
    new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error('Xvfb did not start')), 20_000);
    }),
  ]).finally(() => clearTimeout(timer));
  return `:${number}`;
}

// Starts the stand-in release server for `home` (its state under home/.release-server) and writes
// home/.curlrc so the guest's curl reaches it under the release host's name. Yields the server's
// child process and port. `tree` (from buildTreeOf) serves another build's release instead of this
// one's.
export async function startReleaseServer(home, track, tree = { standinDir, sourceDir }) {
  const state = path.join(home, '.release-server');
  fs.mkdirSync(state, { recursive: true });
  const portFile = path.join(state, 'port');
  const server = track(
    spawn(
      '/usr/bin/python3',
      [
        path.join(tree.sourceDir, 'tests/standin/release/server.py'),
        '--root', path.join(tree.standinDir, 'release'),
        '--version', readVersion(tree.standinDir),
        '--pki', path.join(tree.standinDir, 'pki'),
        '--host', releaseHost,
        '--port-file', portFile,
        '--log', path.join(state, 'requests.log'),
        '--watch-stdin',
      ],
      { stdio: ['pipe', 'ignore', 'pipe'] },
    ),
    'release',
  );
  const port = await eventually('the release server', () => {
    if (server.exitCode !== null) throw new Error(`release server exited with ${server.exitCode}`);
    const text = fs.existsSync(portFile) ? fs.readFileSync(portFile, 'utf8').trim() : '';
    return text ? Number(text) : undefined;
  });
  fs.writeFileSync(
    path.join(home, '.curlrc'),
    `connect-to = "${releaseHost}:443:127.0.0.1:${port}"\ncacert = "${path.join(tree.standinDir, 'pki', 'ca.pem')}"\n`,
  );
  return { server, port };
}

// The program's environment: the HOME and its XDG folders, the HOME's bin first on PATH, the display.
export function programEnv(home, display) {
  return {
    PATH: `${path.join(home, 'bin')}:${process.env.PATH}`,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    // The engine must report a real language tag under the C locale.
    LANG: 'C.UTF-8',
    // The sanitizer build's suppressions, as the test command sets them.
    ...(process.env.UBSAN_OPTIONS ? { UBSAN_OPTIONS: process.env.UBSAN_OPTIONS } : {}),
  };
}

// The stand-in service that the program started in `home`, called directly with its key: a
// function of (method, route, body) that yields the answer's JSON or throws on an error status.
export function serviceCaller(home) {
  const { url, key } = JSON.parse(fs.readFileSync(path.join(home, '.config/sallowfen/client.json'), 'utf8'));
  return async (method, route, body) => {
    const res = await fetch(new URL(route, url), {
      method,
      headers: { authorization: `Bearer ${key}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${JSON.stringify(json)}`);
    return json;
  };
}
