// What the beach scene costs: the CPU time used per second of wall time by the program and its
// WebKit processes while the sandboxes page shows six animated crabs (with the page's 2000 ms list
// refresh running), against the same page with the scene hidden, each over the same span, in one
// run. The scene caps itself at 24 steps a second and stands still while out of view. Run through
// bench/scene_bench.sh; SF_BENCH_SECONDS sets the span of each measurement (default 30). A third
// measurement, one pixel changing 24 times a second, shows what the display's compositing alone
// costs for any animation (large under Xvfb, where the web engine composites in software).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serviceCaller, sleep } from '../tests/e2e/environment.mjs';
import { endRun, eventually, makeRun, openApp, programProcesses, script, startDisplay, stopStarted } from './window.mjs';

const seconds = Number(process.env.SF_BENCH_SECONDS || 30);
const startLimit = 180_000;
const ticksPerSecond = 100; // USER_HZ, what /proc reports times in on Linux

// User and system time of the program and its WebKit processes, in seconds.
function cpuSeconds(appPid) {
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

async function measure(appPid) {
  const cpu0 = cpuSeconds(appPid);
  const t0 = performance.now();
  await sleep(seconds * 1000);
  const wall = (performance.now() - t0) / 1000;
  return (cpuSeconds(appPid) - cpu0) / wall;
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'sf-scene-bench-'));
  let failed = false;
  let run;
  try {
    const display = await startDisplay();
    run = await makeRun(root, 0);
    run.session = await openApp(display, run.home, run.wrapper);
    const { url, id } = run.session;
    const js = (text) => script(url, id, text);
    const appPid = Number(fs.readFileSync(path.join(run.home, 'app.pid'), 'utf8').trim());

    await eventually('the sandboxes page', async () =>
      (await js(`return document.querySelectorAll('.sf-tab').length`)) > 0 ? true : undefined, startLimit);
    const call = serviceCaller(run.home);
    for (let i = 1; i <= 6; i++) await call('POST', '/v1/sandboxes', { name: `bench-${i}` });
    await eventually('six labelled crabs', async () =>
      (await js(`return document.querySelectorAll('.sf-scene-tag').length`)) === 6 ? true : undefined, 30_000);
    // Let the crabs land and the page settle.
    await sleep(3_000);

    const shown = await measure(appPid);
    await js(`document.querySelector('.scene').style.display = 'none'`);
    await sleep(1_000);
    const hidden = await measure(appPid);
    // What any animation costs on this display: one pixel that changes colour 24 times a second.
    await js(`const dot = document.createElement('div');
      Object.assign(dot.style, { position: 'fixed', left: '0', top: '0', width: '1px', height: '1px' });
      document.body.appendChild(dot);
      let last = 0;
      const tick = (now) => {
        if (now - last >= 1000 / 24) { last = now; dot.style.background = dot.style.background === 'red' ? 'blue' : 'red'; }
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);`);
    await sleep(1_000);
    const floor = await measure(appPid);

    const pct = (v) => `${(v * 100).toFixed(1)}% of one core`;
    console.log(`sandboxes page, 2000 ms refresh, ${seconds} s each, program + WebKit processes:`);
    console.log(`  six animated crabs:            ${pct(shown)}`);
    console.log(`  scene hidden:                  ${pct(hidden)}`);
    console.log(`  the scene costs:               ${pct(shown - hidden)} (goal: under 5%)`);
    console.log(`  hidden + one pixel at 24 fps:  ${pct(floor)} (what any animation costs on this display)`);
  } catch (e) {
    failed = true;
    console.error(`scene_bench: ${e.message}`);
  } finally {
    if (run) await endRun(run);
    await stopStarted();
    fs.rmSync(root, { recursive: true, force: true });
  }
  process.exit(failed ? 1 : 0);
}

main();
