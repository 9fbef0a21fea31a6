// The desktop window against its floor, a blank WebKitGTK window (bench/blank_window.cpp), run
// alternately under one private X display, each run a first start in a fresh temporary HOME, the
// program as people run it (the release build, started directly, no test driver), watched from
// outside:
// - first paint: the moment the window first shows more than its background on the display (the
//   page's first frame: the start screen, or the floor's word), against the wall clock read just
//   before exec;
// - memory: PSS and RSS of the program and its WebKit processes once idle, the program on its
//   sandboxes page with six sandboxes (stand-in service), the floor on its page (PSS shares the
//   pages of libraries among every process that maps them, so it moves as other WebKit processes
//   of the machine come and go; RSS does not);
// - idle CPU: user + system seconds of the same processes per minute, over SF_BENCH_IDLE_SECONDS
//   (default 20) after a settling pause.
// Medians of SF_BENCH_PAIRS pairs (default 10), their ratios, and the machine's load before and
// after (the machine may be shared). With SF_BENCH_BASELINE naming another build's
// tests/e2e/sf_desktop_e2e, that build's program people run (its src/sallowfen-desktop, against the
// release server of its own tree) is a third subject of every round, and the rounds also give how
// often and by how much this build painted later than the baseline. Run through bench/floor_bench.sh.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildTreeOf, required, sleep } from '../tests/e2e/environment.mjs';
import { benchWindow, cpuSeconds, endRun, firstPaint, listedSandboxes, measureMemory } from './window.mjs';

const pairs = Number(process.env.SF_BENCH_PAIRS || 10);
const idleSeconds = Number(process.env.SF_BENCH_IDLE_SECONDS || 20);
const floorBinary = path.join(required('SF_BENCH_BUILD_DIR'), 'bench/blank_window');
const sandboxes = 6;
const settleMs = 3_000;

const mib = (kib) => kib / 1024;

// Idle on its sandboxes page once the page has listed the six sandboxes.
const onSandboxes = (run) => listedSandboxes(run, sandboxes);
const subjects = {
  floor: { binary: floorBinary, ready: async () => {} },
  program: { binary: undefined, ready: onSandboxes },
};
if (process.env.SF_BENCH_BASELINE) {
  const { buildDir } = buildTreeOf(process.env.SF_BENCH_BASELINE);
  const binary = buildDir && path.join(buildDir, 'src/sallowfen-desktop');
  if (!binary || !fs.existsSync(binary)) {
    console.error(`floor_bench: no src/sallowfen-desktop in the build of ${process.env.SF_BENCH_BASELINE}`);
    process.exit(2);
  }
  subjects.baseline = { binary, ready: onSandboxes };
}
const names = Object.keys(subjects);

async function oneRun(launch, display, name) {
  const subject = subjects[name];
  const run = await launch({}, subject.binary);
  const webkit = new Set();
  try {
    const paintAt = await firstPaint(display, run.appPid);
    const startNs = BigInt(fs.readFileSync(path.join(run.home, 'app.start'), 'utf8').trim());
    const paintMs = paintAt - Number(startNs / 1000n) / 1000;

    await subject.ready(run);
    await sleep(settleMs);
    const memory = measureMemory(run.appPid);
    for (const m of memory) if (m.pid !== run.appPid) webkit.add(m.pid);
    const cpu0 = cpuSeconds(run.appPid);
    const t0 = performance.now();
    await sleep(idleSeconds * 1000);
    const minutes = (performance.now() - t0) / 60_000;
    const cpuPerMinute = (cpuSeconds(run.appPid) - cpu0) / minutes;
    const pss = memory.reduce((s, m) => s + (m.pss ?? 0), 0);
    const rss = memory.reduce((s, m) => s + (m.rss ?? 0), 0);
    return { paintMs, pss, rss, cpuPerMinute, memory };
  } finally {
    // Each run ends before the next starts, so that no two are measured at once.
    await endRun(run, webkit);
  }
}

const median = (values) => {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};

const describe = (r) =>
  `paint ${r.paintMs.toFixed(0).padStart(5)} ms, ` +
  `PSS ${mib(r.pss).toFixed(1).padStart(6)} MiB, RSS ${mib(r.rss).toFixed(1).padStart(6)} MiB, ` +
  `idle CPU ${r.cpuPerMinute.toFixed(2)} s/min`;

function table(results) {
  const rows = [
    ['first paint (ms)', (r) => r.paintMs, 0],
    ['PSS idle (MiB)', (r) => mib(r.pss), 1],
    ['RSS idle (MiB)', (r) => mib(r.rss), 1],
    ['idle CPU (s/min)', (r) => r.cpuPerMinute, 2],
  ];
  const baseline = results.baseline !== undefined;
  console.log(`\nmedians of ${results.floor.length} ${baseline ? 'rounds' : 'pairs'}   floor     program   program/floor` +
    (baseline ? '  baseline  baseline/floor  program/baseline' : ''));
  for (const [label, pick, digits] of rows) {
    const f = median(results.floor.map(pick));
    const p = median(results.program.map(pick));
    let line = `${label.padEnd(22)}${f.toFixed(digits).padStart(8)}  ${p.toFixed(digits).padStart(8)}  ` +
      `${(p / f).toFixed(2).padStart(8)}x`;
    if (baseline) {
      const b = median(results.baseline.map(pick));
      line += `  ${b.toFixed(digits).padStart(8)}  ${(b / f).toFixed(2).padStart(13)}x  ${(p / b).toFixed(2).padStart(15)}x`;
    }
    console.log(line);
  }
  if (baseline) {
    // Each round's two programs ran next to each other, so their difference leaves out most of a
    // drift in the machine's load.
    const later = results.program.map((r, i) => r.paintMs - results.baseline[i].paintMs);
    console.log(`\nfirst paint, this build against the baseline in each round: later in ` +
      `${later.filter((d) => d > 0).length} of ${later.length}, median difference ${median(later) >= 0 ? '+' : ''}` +
      `${median(later).toFixed(0)} ms`);
  }
  for (const name of names) {
    console.log(`\n${name}, last run's processes:`);
    for (const m of results[name].at(-1).memory) {
      console.log(`  ${m.comm.padEnd(22)} PSS ${m.pss === undefined ? '   n/a' : mib(m.pss).toFixed(1).padStart(6)} MiB  ` +
        `RSS ${m.rss === undefined ? '   n/a' : mib(m.rss).toFixed(1).padStart(6)} MiB`);
    }
  }
}

if (!fs.existsSync(floorBinary)) {
  console.error(`floor_bench: ${floorBinary} is missing; build the target blank_window`);
  process.exit(2);
}
benchWindow('floor-bench', async (open, display, launch) => {
  const results = Object.fromEntries(names.map((name) => [name, []]));
  for (let i = 0; i < pairs; i++) {
    // Each round starts with another subject and swaps the order of the rest every other time, so
    // that a drift in the machine's load falls on all of them.
    const turned = [...names.slice(i % names.length), ...names.slice(0, i % names.length)];
    const order = Math.floor(i / names.length) % 2 === 0 ? turned : [turned[0], ...turned.slice(1).reverse()];
    for (const name of order) results[name].push(await oneRun(launch, display, name));
    console.log(`${names.length > 2 ? 'round' : 'pair'} ${String(i + 1).padStart(2)} (load ${os.loadavg()[0].toFixed(1)}): ` +
      names.map((name) => `${name} ${describe(results[name][i])}`).join(' | '));
  }
  table(results);
});
