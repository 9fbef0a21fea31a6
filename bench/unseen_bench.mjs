// What a window costs that nobody looks at: the CPU seconds per minute of the program and its
// WebKit processes while its window is visible, minimized, fully covered by another window and on
// another workspace, with the sandboxes page showing six animated crabs (the 2000 ms list refresh
// running) and with the "This machine" page, beside a blank WebKitGTK window
// (bench/blank_window.cpp) in the same four states. The program is the one people run (the release
// build, started directly, no test driver), driven from outside as a user drives it: a click and the
// keyboard open the "This machine" page. The display runs a window manager (openbox), asked through
// tests/e2e/x11_window.py as a taskbar and a pager ask it: to minimize the window and show it
// again, and to switch workspaces; the covering window is one over the whole screen. The states
// take turns, SF_BENCH_ROUNDS rounds (default 3) of SF_BENCH_SECONDS each (default 10).
// Run through bench/unseen_bench.sh.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { required, sleep } from '../tests/e2e/environment.mjs';
import { benchWindow, childrenOf, cpuSeconds, endRun, eventually, listedSandboxes, stopChild, track, x11 } from './window.mjs';

const seconds = Number(process.env.SF_BENCH_SECONDS || 10);
const rounds = Number(process.env.SF_BENCH_ROUNDS || 3);
const floorBinary = path.join(required('SF_BENCH_BUILD_DIR'), 'bench/blank_window');
const helper = path.join(required('SF_SOURCE_DIR'), 'tests/e2e/x11_window.py');

// Starts the window manager on the display, in the HOME `home`.
async function startWindowManager(display, home) {
  const env = { ...process.env, DISPLAY: display, HOME: home, XDG_CONFIG_HOME: home, XDG_CACHE_HOME: home };
  track(spawn('openbox', ['--sm-disable'], { env, stdio: 'ignore' }), 'openbox');
  await eventually('the window manager', () =>
    execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env, encoding: 'utf8' }).includes('window id') ? true : undefined);
}

function windows(display) {
  const env = { ...process.env, DISPLAY: display };
  const act = (...args) => execFileSync('python3', [helper, ...args.map(String)], { env, stdio: ['ignore', 'ignore', 'inherit'] });
  return {
    minimize: (pid) => act('iconify', pid),
    restore: (pid) => act('activate', pid),
    workspace: (n) => act('workspace', n),
    // A window over the whole screen, until the returned function takes it away.
    async cover() {
      const child = track(spawn('python3', [helper, 'cover'], { env, stdio: ['pipe', 'pipe', 'inherit'] }), 'cover');
      const lines = readline.createInterface({ input: child.stdout });
      await new Promise((resolve, reject) => {
        lines.once('line', resolve);
        child.once('exit', (code) => reject(new Error(`the covering window exited with ${code}`)));
      });
      return async () => {
        child.stdin.end();
        await stopChild(child);
      };
    },
  };
}

// The CPU seconds per minute of `pid`'s processes in each state, the states in turns.
async function measureStates(x, pid) {
  const states = {
    visible: async () => async () => {},
    minimized: async () => {
      x.minimize(pid);
      return async () => x.restore(pid);
    },
    covered: () => x.cover(),
    'other workspace': async () => {
      x.workspace(1);
      return async () => x.workspace(0);
    },
  };
  const spent = Object.fromEntries(Object.keys(states).map((s) => [s, { cpu: 0, wall: 0 }]));
  for (let round = 0; round < rounds; round++) {
    for (const [state, enter] of Object.entries(states)) {
      const leave = await enter();
      await sleep(1_000);
      const cpu0 = cpuSeconds(pid);
      const t0 = performance.now();
      await sleep(seconds * 1000);
      spent[state].wall += (performance.now() - t0) / 1000;
      spent[state].cpu += cpuSeconds(pid) - cpu0;
      await leave();
    }
  }
  return Object.fromEntries(Object.entries(spent).map(([s, { cpu, wall }]) => [s, (cpu / wall) * 60]));
}

// Whether a process below `pid` runs the service's doctor, as the "This machine" page makes it do.
function doctorRuns(pid) {
  const below = (p) => childrenOf(p).flatMap((c) => [c, ...below(c)]);
  return below(pid).some((p) => {
    try {
      return fs.readFileSync(`/proc/${p}/cmdline`, 'utf8').split('\0').includes('doctor');
    } catch {
      return false;
    }
  });
}

benchWindow('unseen_bench', async (open, display, launch) => {
  const managerHome = fs.mkdtempSync(path.join(os.tmpdir(), 'sf-unseen-wm-'));
  try {
    await startWindowManager(display, managerHome);
    await measure(launch, display, windows(display));
  } finally {
    fs.rmSync(managerHome, { recursive: true, force: true });
  }
});

async function measure(launch, display, x) {
  const results = [];

  const run = await launch();
  await listedSandboxes(run, 6);
  // Let the crabs land and the page settle.
  await sleep(3_000);
  results.push({ name: 'sandboxes page, six crabs', ...(await measureStates(x, run.appPid)) });
  // Still animating where it was left: the scene went on after each state.
  const before = await x11(display, 'frame', run.appPid);
  await sleep(1_000);
  if ((await x11(display, 'frame', run.appPid)) === before) throw new Error('the scene stands still after the states');

  // A click on the logo, which takes no focus, puts the keyboard at the top of the page, where the
  // first stop is the page tabs (the chosen one, Sandboxes); Right walks them to This machine.
  x.restore(run.appPid);
  await x11(display, 'click', run.appPid, 40, 30);
  await x11(display, 'keys', 'Tab', 'Right', 'Right', 'Return');
  await eventually('the machine page', () => (doctorRuns(run.appPid) ? true : undefined), 30_000);
  await sleep(3_000);
  results.push({ name: '"This machine" page', ...(await measureStates(x, run.appPid)) });
  await endRun(run);

  const blank = await launch({}, floorBinary);
  // The blank window's processes are still starting for a few seconds after its page shows.
  await sleep(8_000);
  results.push({ name: 'blank WebKitGTK window', ...(await measureStates(x, blank.appPid)) });
  await endRun(blank);

  console.log(`program (or blank window) + WebKit processes, CPU seconds per minute,`);
  console.log(`${rounds} rounds of ${seconds} s per state, the states in turns:`);
  const states = ['visible', 'minimized', 'covered', 'other workspace'];
  console.log(`  ${''.padEnd(28)}${states.map((s) => s.padStart(16)).join('')}`);
  for (const r of results) console.log(`  ${r.name.padEnd(28)}${states.map((s) => r[s].toFixed(2).padStart(16)).join('')}`);
}
