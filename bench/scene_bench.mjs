// What the beach scene costs: the CPU time used per second of wall time by the program and its
// WebKit processes while the sandboxes page shows six animated crabs (with the page's 2000 ms list
// refresh running), against the same page with the scene hidden. Beside them a reference: the page
// with the scene hidden and one pixel that changes 24 times a second, which is what the web engine
// and the display cost for any animation at the scene's rate, whatever it draws. The three are
// measured in turns (SF_BENCH_ROUNDS rounds, default 3, of SF_BENCH_SECONDS each, default 10), so
// that a change in the machine's load falls on all three alike.
//
// The whole is done twice, each with a program of its own: with the engine's default renderer, and
// with WEBKIT_DISABLE_DMABUF_RENDERER=1, whose shared-memory path costs far less on a display
// without a graphics device such as Xvfb. The scene caps itself at 24 steps a second and stands
// still while out of view. Run through bench/scene_bench.sh.
import { serviceCaller, sleep } from '../tests/e2e/environment.mjs';
import { benchWindow, cpuSeconds, endRun, eventually, sandboxesPage } from './window.mjs';

const seconds = Number(process.env.SF_BENCH_SECONDS || 10);
const rounds = Number(process.env.SF_BENCH_ROUNDS || 3);
// Showing the scene again shrinks the sandbox pane below it, whose overlay scrollbar then appears
// and fades out, repainting at the display's rate for a few seconds: the cost of the benchmark's
// own switch, not of the scene. Each state is measured once that has passed.
const settle = Number(process.env.SF_BENCH_SETTLE || 8);

const renderers = [
  { name: 'default renderer', env: {} },
  { name: 'WEBKIT_DISABLE_DMABUF_RENDERER=1', env: { WEBKIT_DISABLE_DMABUF_RENDERER: '1' } },
];

// The page in each state that is measured. The reference pixel changes on the same kind of clock
// as the scene: a timer until the next change is due, then the display's next frame.
const states = {
  shown: `document.querySelector('.scene').style.display = ''; window.__reference.on = false;`,
  hidden: `document.querySelector('.scene').style.display = 'none'; window.__reference.on = false;`,
  reference: `document.querySelector('.scene').style.display = 'none'; window.__reference.start();`,
};
const reference = `
  const dot = document.createElement('div');
  Object.assign(dot.style, { position: 'fixed', left: '0', top: '0', width: '1px', height: '1px' });
  document.body.appendChild(dot);
  const ref = (window.__reference = { on: false });
  const tick = () => {
    if (!ref.on) return;
    dot.style.background = dot.style.background === 'red' ? 'blue' : 'red';
    setTimeout(() => requestAnimationFrame(tick), 1000 / 24);
  };
  ref.start = () => {
    if (ref.on) return;
    ref.on = true;
    requestAnimationFrame(tick);
  };`;

async function measureRenderer(open, { name, env }) {
  const run = await open(env);
  await sandboxesPage(run);
  const call = serviceCaller(run.home);
  for (let i = 1; i <= 6; i++) await call('POST', '/v1/sandboxes', { name: `bench-${i}` });
  await eventually('six labelled crabs', async () =>
    (await run.js(`return document.querySelectorAll('.sf-scene-tag').length`)) === 6 ? true : undefined, 30_000);
  await run.js(reference);
  // Let the crabs land and the page settle.
  await sleep(3_000);

  const spent = Object.fromEntries(Object.keys(states).map((s) => [s, { cpu: 0, wall: 0 }]));
  for (let round = 0; round < rounds; round++) {
    for (const [state, setUp] of Object.entries(states)) {
      await run.js(setUp);
      await sleep(settle * 1000);
      const cpu0 = cpuSeconds(run.appPid);
      const t0 = performance.now();
      await sleep(seconds * 1000);
      spent[state].wall += (performance.now() - t0) / 1000;
      spent[state].cpu += cpuSeconds(run.appPid) - cpu0;
    }
  }
  await endRun(run);
  const share = Object.fromEntries(Object.entries(spent).map(([s, { cpu, wall }]) => [s, cpu / wall]));
  return { name, ...share };
}

benchWindow('scene_bench', async (open) => {
  const results = [];
  for (const renderer of renderers) results.push(await measureRenderer(open, renderer));

  const pct = (v) => `${(v * 100).toFixed(1).padStart(5)}%`;
  console.log(`sandboxes page, 2000 ms refresh, program + WebKit processes, share of one core,`);
  console.log(`${rounds} rounds of ${seconds} s per state (each after ${settle} s to settle), the states in turns:`);
  console.log(`  ${''.padEnd(34)}${results.map((r) => r.name.padEnd(36)).join('')}`);
  const row = (label, f) => console.log(`  ${label.padEnd(34)}${results.map((r) => pct(f(r)).padEnd(36)).join('')}`);
  row('six animated crabs', (r) => r.shown);
  row('scene hidden', (r) => r.hidden);
  row('hidden + one pixel at 24/s', (r) => r.reference);
  row('the scene costs (goal < 5%)', (r) => r.shown - r.hidden);
  row('any animation costs (reference)', (r) => r.reference - r.hidden);
  row('the scene beyond the reference', (r) => r.shown - r.reference);
});
