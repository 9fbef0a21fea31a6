// The desktop window's start cost, under a private X display against the stand-in release server,
// each run a first start in a fresh temporary HOME:
// - the time from the program's process start to the start screen's first contentful paint
//   (median of the runs, in ms);
// - the memory of the program with its WebKit processes once the sandboxes page shows (the tabs
//   "Sandboxes", "Agents", "This machine"): PSS from /proc/PID/smaps_rollup, RSS beside it, in MiB.
//
// WebKitWebDriver starts the automation-enabled build of the program (sf_desktop_e2e) through a
// small wrapper that stamps the wall clock just before it execs the program, so the paint time is
// performance.timeOrigin + the paint entry's startTime minus that stamp. The driver is spoken to
// over plain HTTP, so no node packages are needed. Run through bench/desktop_bench.sh.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as environment from '../tests/e2e/environment.mjs';

const { appBinary, freePort, sleep } = environment;
const alive = environment.processAlive;
const eventually = (what, probe, ms) => environment.eventually(what, probe, ms, 25);
const runs = Number(process.env.SF_BENCH_RUNS || 5);
const expectedTabs = ['Sandboxes', 'Agents', 'This machine'];

const paintLimit = 60_000;
const startLimit = 180_000;
const stopLimit = 15_000;

// Children are stopped in reverse order of their start, each given a bounded time to go.
const started = [];
function track(child, name) {
  child.stderr?.on('data', (d) => process.env.SF_BENCH_VERBOSE && process.stderr.write(`[${name}] ${d}`));
  child.on('error', () => {});
  started.push(child);
  return child;
}

async function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  if ((await Promise.race([gone.then(() => true), sleep(5_000).then(() => false)])) === false) {
    child.kill('SIGKILL');
    await Promise.race([gone, sleep(2_000)]);
  }
}

async function stopPid(pid) {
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

const startDisplay = () => environment.startDisplay(track);

// A fresh HOME with its XDG folders, the release server the install's curl reaches under the
// release host's name, and the wrapper that stamps the program's start.
async function makeRun(root, index) {
  const home = path.join(root, `home-${index}`);
  for (const dir of ['.config', '.local/share', '.cache', '.local/state', 'run', 'bin']) {
    fs.mkdirSync(path.join(home, dir), { recursive: true, mode: 0o700 });
  }
  const { server } = await environment.startReleaseServer(home, track);
  fs.writeFileSync(path.join(home, 'bin/xdg-open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
  const wrapper = path.join(home, 'bin/start-stamped');
  fs.writeFileSync(
    wrapper,
    `#!/bin/sh\necho $$ > "$HOME/app.pid"\ndate +%s%N > "$HOME/app.start"\nexec "${appBinary}" "$@"\n`,
    { mode: 0o755 },
  );
  return { home, server, wrapper };
}

// The W3C WebDriver protocol, as much of it as this needs.
async function wd(url, method, route, body) {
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

const script = (url, id, text) => wd(url, 'POST', `/session/${id}/execute/sync`, { script: text, args: [] });

async function openApp(display, home, wrapper) {
  const port = await freePort();
  const env = {
    PATH: `${path.join(home, 'bin')}:${process.env.PATH}`,
    DISPLAY: display,
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_STATE_HOME: path.join(home, '.local/state'),
    XDG_RUNTIME_DIR: path.join(home, 'run'),
    LANG: 'C.UTF-8',
  };
  const driver = track(spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: ['ignore', 'ignore', 'pipe'] }), 'driver');
  const url = `http://127.0.0.1:${port}`;
  await eventually('WebKitWebDriver', () => fetch(`${url}/status`).then((r) => (r.ok ? true : undefined)), 30_000);
  const session = await wd(url, 'POST', '/session', {
    capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary: wrapper, args: [] } } },
  });
  return { driver, url, id: session.sessionId };
}

const mib = (kib) => kib / 1024;

function readKib(file, key) {
  try {
    const line = fs.readFileSync(file, 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
    return line ? Number(line.split(/\s+/)[1]) : undefined;
  } catch {
    return undefined;
  }
}

function childrenOf(pid) {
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
function measureMemory(appPid) {
  const rows = [];
  const walk = (pid, depth) => {
    let comm = '';
    try {
      comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch {
      return;
    }
    if (depth === 0 || comm.startsWith('WebKit')) {
      rows.push({
        pid,
        comm,
        pss: readKib(`/proc/${pid}/smaps_rollup`, 'Pss'),
        rss: readKib(`/proc/${pid}/status`, 'VmRSS'),
      });
    }
    for (const child of childrenOf(pid)) walk(child, depth + 1);
  };
  walk(appPid, 0);
  return rows;
}

async function oneRun(display, root, index) {
  const { home, server, wrapper } = await makeRun(root, index);
  let session;
  let appPid = 0;
  // What the program started and should end with it: its WebKit processes and the service.
  const descendants = new Set();
  const upPidFile = path.join(home, '.config/sallowfen/up.pid');
  const noteService = () => {
    const pid = fs.existsSync(upPidFile) ? Number(fs.readFileSync(upPidFile, 'utf8').trim()) : 0;
    if (pid > 0) descendants.add(pid);
  };
  try {
    session = await openApp(display, home, wrapper);
    const { url, id } = session;
    appPid = Number(fs.readFileSync(path.join(home, 'app.pid'), 'utf8').trim());
    const startNs = BigInt(fs.readFileSync(path.join(home, 'app.start'), 'utf8').trim());

    const paint = await eventually('the start screen\'s first paint', async () => {
      const p = await script(
        url,
        id,
        `const e = performance.getEntriesByType('paint').find((x) => x.name === 'first-contentful-paint')
              ?? performance.getEntriesByType('paint')[0];
         return e ? { name: e.name, at: performance.timeOrigin + e.startTime, origin: performance.timeOrigin,
                      start: document.querySelector('.sf-start') !== null,
                      tabs: document.querySelectorAll('.sf-tab').length } : null;`,
      );
      return p ?? undefined;
    }, paintLimit);
    const startMs = Number(startNs / 1000n) / 1000;
    const paintMs = paint.at - startMs;
    const navigationMs = paint.origin - startMs;

    const tabs = await eventually('the sandboxes page', async () => {
      const shown = await script(url, id, `return [...document.querySelectorAll('.sf-tab')].map((e) => e.textContent.trim())`);
      return shown.length > 0 ? shown : undefined;
    }, startLimit);
    if (JSON.stringify(tabs) !== JSON.stringify(expectedTabs)) throw new Error(`unexpected tabs: ${tabs.join(', ')}`);
    // Let the page settle after its switch before the memory is read.
    await sleep(1_000);
    const memory = measureMemory(appPid);
    for (const m of memory) if (m.pid !== appPid) descendants.add(m.pid);
    noteService();
    return { paintMs, navigationMs, paintName: paint.name, startShown: paint.start && paint.tabs === 0, memory };
  } finally {
    const appPidFile = path.join(home, 'app.pid');
    if (appPid === 0 && fs.existsSync(appPidFile)) appPid = Number(fs.readFileSync(appPidFile, 'utf8').trim()) || 0;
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
    }
    noteService();
    const deadline = Date.now() + 5_000;
    while ([...descendants].some(alive) && Date.now() < deadline) await sleep(100);
    for (const pid of descendants) await stopPid(pid);
    await stopChild(server);
  }
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'sf-desktop-bench-'));
  let failed = false;
  try {
    const display = await startDisplay();
    const results = [];
    for (let i = 0; i < runs; i++) {
      const r = await oneRun(display, root, i);
      results.push(r);
      const pss = r.memory.reduce((s, m) => s + (m.pss ?? 0), 0);
      console.log(
        `run ${i + 1}: ${r.paintName} at ${r.paintMs.toFixed(1)} ms after process start ` +
          `(page navigation began at ${r.navigationMs.toFixed(1)} ms)` +
          `${r.startShown ? '' : ' (start screen not shown at paint)'}; PSS ${mib(pss).toFixed(1)} MiB`,
      );
    }

    const paints = results.map((r) => r.paintMs);
    console.log('');
    console.log(`desktop start to first paint of the start screen: median ${median(paints).toFixed(1)} ms ` +
      `(min ${Math.min(...paints).toFixed(1)}, max ${Math.max(...paints).toFixed(1)}, ${paints.length} runs)`);

    const pssTotals = results.map((r) => r.memory.reduce((s, m) => s + (m.pss ?? 0), 0));
    const rssTotals = results.map((r) => r.memory.reduce((s, m) => s + (m.rss ?? 0), 0));
    console.log(`memory on the sandboxes page, program + WebKit processes: PSS median ${mib(median(pssTotals)).toFixed(1)} MiB, ` +
      `RSS sum median ${mib(median(rssTotals)).toFixed(1)} MiB`);
    const last = results[results.length - 1].memory;
    for (const m of last) {
      console.log(`  ${m.comm.padEnd(22)} pid ${String(m.pid).padEnd(8)} PSS ${m.pss === undefined ? '   n/a' : mib(m.pss).toFixed(1).padStart(6)} MiB  ` +
        `RSS ${m.rss === undefined ? '   n/a' : mib(m.rss).toFixed(1).padStart(6)} MiB`);
    }
  } catch (e) {
    failed = true;
    console.error(`desktop_bench: ${e.message}`);
  } finally {
    for (const child of started.reverse()) await stopChild(child);
    fs.rmSync(root, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

main();
