// Driving the desktop window for the benchmarks, under a private X display against the stand-in
// release server: runs in fresh temporary HOMEs, the program started through a wrapper that stamps
// its start, either by WebKitWebDriver (the test build, whose page a benchmark can script; the
// WebDriver protocol is spoken over plain HTTP, no node packages) or directly (the program people
// run, watched from outside: its window's pixels, the service's request log), and the clean-up of
// everything a run started.
import { execFile, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import * as environment from '../tests/e2e/environment.mjs';

const { appBinary, freePort, required, serviceCaller, sleep } = environment;
export const alive = environment.processAlive;
export const eventually = (what, probe, ms) => environment.eventually(what, probe, ms, 25);
const stopLimit = 15_000;

// Children are stopped in reverse order of their start, each given a bounded time to go.
export const started = [];
export function track(child, name) {
  child.stderr?.on('data', (d) => process.env.SF_BENCH_VERBOSE && process.stderr.write(`[${name}] ${d}`));
  child.on('error', () => {});
  started.push(child);
  return child;
}

export async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  if ((await Promise.race([gone.then(() => true), sleep(5_000).then(() => false)])) === false) {
    child.kill('SIGKILL');
    await Promise.race([gone, sleep(2_000)]);
  }
}

export async function stopPid(pid) {
  if (!(pid > 0) || !alive(pid)) return;
  try {
    process.kill(pid, 'SIGTERM');
  } catch {
    return;
  }
  const deadline = Date.now() + 5_000;
  while (alive(pid) && Date.now() < deadline) await sleep(50);
  if (alive(pid)) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
}

export const startDisplay = () => environment.startDisplay(track);

// A fresh HOME with its XDG folders, the release server the install's curl reaches under the
// release host's name (that of the build `binary` comes from, whose pins name its own installer),
// and the wrapper that stamps the start of `binary` (the program by default).
export async function makeRun(root, index, binary = appBinary) {
  const home = path.join(root, `home-${index}`);
  for (const dir of ['.config', '.local/share', '.cache', '.local/state', 'run', 'bin']) {
    fs.mkdirSync(path.join(home, dir), { recursive: true, mode: 0o700 });
  }
  const { server } = await environment.startReleaseServer(home, track, environment.buildTreeOf(binary));
  fs.writeFileSync(path.join(home, 'bin/xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const wrapper = path.join(home, 'bin/start-stamped');
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\necho $$ > "$HOME/app.pid"\ndate +%s%N > "$HOME/app.start"\nexec "${binary}" "$@"\n`,
    { mode: 0o755 },
  );
  return { home, server, wrapper };
}

// The W3C WebDriver protocol, as much of it as this needs.
export async function wd(url, method, route, body) {
  const res = await fetch(`${url}${route}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(60_000),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`${method} ${route}: ${json.value?.error} ${json.value?.message}`);
  return json.value;
}

export const script = (url, id, text) => wd(url, 'POST', `/session/${id}/execute/sync`, { script: text, args: [] });
// A script that answers through its last argument, a callback, with `args` before it.
export const asyncScript = (session, text, args = []) =>
  wd(session.url, 'POST', `/session/${session.id}/execute/async`, { script: text, args });

// `extraEnv` is added to the program's environment (the engine's settings, for one).
export async function openApp(display, home, wrapper, extraEnv = {}) {
  const port = await freePort();
  const env = { ...environment.programEnv(home, display), ...extraEnv };
  const driver = track(spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] }), 'driver');
  const url = `http://127.0.0.1:${port}`;
  await eventually('WebKitWebDriver', () => fetch(`${url}/status`).then((r) => (r.ok ? true : undefined)), 30_000);
  const session = await wd(url, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: [] } } },
  });
  return { driver, url, id: session.sessionId };
}

export function childrenOf(pid) {
  const out = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[1]) === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

// The program and every WebKit process below it (the engine may put its processes under a
// sandbox launcher, so the whole tree is walked; the service the program starts is not counted).
export function programProcesses(appPid) {
  const rows = [];
  const walk = (pid, depth) => {
    let comm = '';
    try {
      comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      return;
    }
    if (depth === 0 || comm.startsWith('WebKit')) rows.push({ pid, comm });
    for (const child of childrenOf(pid)) walk(child, depth + 1);
  };
  walk(appPid, 0);
  return rows;
}

function readKib(file, key) {
  try {
    const line = fs.readFileSync(file, 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
    return line ? Number(line.split(/\s+/)[1]) : undefined;
  } catch {
    return undefined;
  }
}

// The program and its WebKit processes, with their memory in KiB.
export function measureMemory(appPid) {
  return programProcesses(appPid).map(({ pid, comm }) => ({
    pid,
    comm,
    pss: readKib(`/proc/${pid}/smaps_rollup`, 'Pss'),
    rss: readKib(`/proc/${pid}/status`, 'VmRSS'),
  }));
}

// User and system time of the program and its WebKit processes, in seconds.
export function cpuSeconds(appPid) {
  const ticksPerSecond = 100; // USER_HZ, what /proc reports times in on Linux
  let ticks = 0;
  for (const { pid } of programProcesses(appPid)) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);
    } catch {}
  }
  return ticks / ticksPerSecond;
}

// A process's proportional set size in KiB (0 once it has gone).
const pssKib = (pid) => readKib(`/proc/${pid}/smaps_rollup`, 'Pss') ?? 0;

// The PSS in KiB of the program itself, of its web process (the page's) and, summed, of all its
// WebKit processes.
export function programPss(appPid) {
  let program = 0;
  let engine = 0;
  let web = 0;
  for (const { pid, comm } of programProcesses(appPid)) {
    if (pid === appPid) {
      program = pssKib(pid);
      continue;
    }
    const pss = pssKib(pid);
    engine += pss;
    if (comm.startsWith('WebKitWebProces')) web += pss;
  }
  return { program, engine, web };
}

// Ends a run: the session, the program, what it started (its WebKit processes and the service
// named in the HOME's up.pid, plus `also`) and the run's release server.
export async function endRun(run, also = new Set()) {
  if (run.ended) return;
  run.ended = true;
  const { home, server, session } = run;
  const descendants = new Set(also);
  const upPidFile = path.join(home, '.config/sallowfen/up.pid');
  const noteService = () => {
    const pid = fs.existsSync(upPidFile) ? Number(fs.readFileSync(upPidFile, 'utf8').trim()) : 0;
    if (pid > 0) descendants.add(pid);
  };
  noteService();
  const appPidFile = path.join(home, 'app.pid');
  const appPid = fs.existsSync(appPidFile) ? Number(fs.readFileSync(appPidFile, 'utf8').trim()) || 0 : 0;
  if (appPid > 0) {
    const walk = (pid) => childrenOf(pid).forEach((c) => descendants.add(c) && walk(c));
    walk(appPid);
  }
  if (session) {
    await wd(session.url, 'DELETE', `/session/${session.id}`).catch(() => {});
    const deadline = Date.now() + stopLimit;
    while (appPid > 0 && alive(appPid) && Date.now() < deadline) await sleep(100);
    await stopPid(appPid);
    await stopChild(session.driver);
  } else {
    // Asked to stop as a session ending asks it: the program stops the service it started.
    await stopPid(appPid);
  }
  noteService();
  const deadline = Date.now() + 5_000;
  while ([...descendants].some(alive) && Date.now() < deadline) await sleep(100);
  for (const pid of descendants) await stopPid(pid);
  await stopChild(server);
}

export async function stopStarted() {
  for (const child of started.reverse()) await stopChild(child);
}

// The program people run: the release build's executable, with no automation in it.
export const releaseBinary = () => required('SF_RELEASE_APP');

// The frame of a benchmark that measures the window: a temporary folder, a private display (its
// name the second argument of `body`) and the runs `body` opens in it, each in a fresh HOME:
// `open(extraEnv, binary)` starts the test build of the program (or `binary`) through WebDriver (its
// pid in `appPid`, a synchronous page script in `js`), `launch(extraEnv, binary)`, the third
// argument of `body`, starts the program people run (or `binary`) directly (its pid in `appPid`, its
// process in `child`).
// However `body` ends, every run is ended and everything started is stopped; a failure is printed
// under `name` and the exit status is 1.
export async function benchWindow(name, body) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `sf-${name}-`));
  const runs = [];
  let failed = false;
  // The machine may be shared: its load goes beside the figures.
  const load = (when) => console.log(`load average ${when} (1, 5, 15 min): ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`);
  try {
    load('at the start');
    const display = await startDisplay();
    const open = async (extraEnv = {}, binary = undefined) => {
      const run = await makeRun(root, runs.length, binary);
      runs.push(run);
      run.session = await openApp(display, run.home, run.wrapper, extraEnv);
      run.appPid = Number(fs.readFileSync(path.join(run.home, 'app.pid'), 'utf8').trim());
      run.js = (text) => script(run.session.url, run.session.id, text);
      return run;
    };
    const launch = async (extraEnv = {}, binary = releaseBinary()) => {
      const run = await makeRun(root, runs.length, binary);
      runs.push(run);
      const env = { ...environment.programEnv(run.home, display), ...extraEnv };
      run.child = track(spawn(run.wrapper, [], { env, stdio: ['ignore', 'ignore', 'pipe'] }), 'program');
      const pidFile = path.join(run.home, 'app.pid');
      run.appPid = await eventually('the program to start', () =>
        fs.existsSync(pidFile) ? Number(fs.readFileSync(pidFile, 'utf8').trim()) || undefined : undefined, 30_000);
      return run;
    };
    await body(open, display, launch);
    load('at the end');
  } catch (e) {
    failed = true;
    console.error(`${name}: ${e.message}`);
  } finally {
    for (const run of runs) await endRun(run);
    await stopStarted();
    fs.rmSync(root, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
  process.exit(failed ? 1 : 0);
}

const x11Window = () => path.join(required('SF_SOURCE_DIR'), 'tests/e2e/x11_window.py');

// Runs tests/e2e/x11_window.py on `display`; its output.
export async function x11(display, ...args) {
  const { stdout } = await promisify(execFile)('/usr/bin/python3', [x11Window(), ...args.map(String)],
    { env: { ...process.env, DISPLAY: display } });
  return stdout.trim();
}

// The wall-clock time in ms at which the window of `pid` first showed more than its background.
export async function firstPaint(display, pid) {
  return Number(BigInt(await x11(display, 'painted', pid)) / 1000n) / 1000;
}

// With the program started by `launch`: waits until its service answers, makes `count` sandboxes
// and waits until the page has asked for the list after the last of them was made (the page
// refreshes its list every 2 s), so that the page shows them all.
export async function listedSandboxes(run, count, prefix = 'bench') {
  const state = path.join(run.home, '.sallowfen-standin');
  await eventually('the service', () =>
    (fs.existsSync(path.join(run.home, '.config/sallowfen/client.json')) ? true : undefined), 180_000);
  fs.mkdirSync(state, { recursive: true });
  fs.writeFileSync(path.join(state, 'switches.json'), JSON.stringify({ request_log: true }));
  const call = serviceCaller(run.home);
  await eventually('the service to answer', () => call('GET', '/v1/project').then(() => true, () => undefined), 60_000);
  for (let i = 1; i <= count; i++) await call('POST', '/v1/sandboxes', { name: `${prefix}-${i}` });
  const log = path.join(state, 'requests.log');
  const before = fs.existsSync(log) ? fs.statSync(log).size : 0;
  await eventually('the page to list the sandboxes', () =>
    (fs.existsSync(log) && fs.readFileSync(log, 'utf8').slice(before).includes('GET /v1/sandboxes\n') ? true : undefined),
  60_000);
}

// Waits until the start has ended and the sandboxes page shows.
export const sandboxesPage = (run) =>
  eventually('the sandboxes page', async () =>
    ((await run.js(`return document.querySelectorAll('.sf-tab').length`)) > 0 ? true : undefined), 180_000);
