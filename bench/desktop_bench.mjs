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
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { sleep } from '../tests/e2e/environment.mjs';
import { endRun, eventually, makeRun, measureMemory, openApp, script, startDisplay, stopStarted } from './window.mjs';

const runs = Number(process.env.SF_BENCH_RUNS || 5);
const expectedTabs = ['Sandboxes', 'Agents', 'This machine'];

const paintLimit = 60_000;
const startLimit = 180_000;

const mib = (kib) => kib / 1024;

async function oneRun(display, root, index) {
  const run = await makeRun(root, index);
  const { home, wrapper } = run;
  // WebKit processes seen while measuring, stopped with the rest at the end.
  const webkit = new Set();
  try {
    run.session = await openApp(display, home, wrapper);
    const { url, id } = run.session;
    const appPid = Number(fs.readFileSync(path.join(home, 'app.pid'), 'utf8').trim());
    const startNs = BigInt(fs.readFileSync(path.join(home, 'app.start'), 'utf8').trim());

    const paint = await eventually('the start screen\'s first paint', async () => {
      const p = await script(
        url,
        id,
        `const e = performance.getEntriesByType('paint').find((x) => x.name === 'first-contentful-paint')
              ?? performance.getEntriesByType('paint')[0];
         return e ? { name: e.name, at: performance.timeOrigin + e.startTime, origin: performance.timeOrigin,
                      start: document.querySelector('.start') !== null,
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
    for (const m of memory) if (m.pid !== appPid) webkit.add(m.pid);
    return { paintMs, navigationMs, paintName: paint.name, startShown: paint.start && paint.tabs === 0, memory };
  } finally {
    await endRun(run, webkit);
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
    await stopStarted();
    fs.rmSync(root, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

main();
