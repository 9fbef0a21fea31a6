// The window over an hour: the memory of the page's web process and of the program, printed every
// minute, on the sandboxes page with six sandboxes of the stand-in service, the first one made
// selected and its tabs taking turns every minute (Live 15 s, Events 15 s, then the terminal 30 s),
// the 2000 ms list refresh and the beach scene running all along. The metrics stream keeps the
// stand-in's heartbeat (2 s) and the events stream gets an event every second (`event_every`), so
// both tabs fill while they are open. The memory is read at the end of each minute, the terminal
// shown: RSS, anonymous RSS and PSS of the web process and of the program, and the number of
// elements in the document beside them.
// SF_BENCH_MINUTES (default 60) sets the length. At the end: the growth from the first minute, the
// peak of each process with its minute, and the slope of each ten minutes in MiB per minute.
// It prints; it never fails on a number. Run through bench/soak_bench.sh BUILD.
import fs from 'node:fs';
import path from 'node:path';
import { serviceCaller, sleep } from '../tests/e2e/environment.mjs';
import { benchWindow, eventually, programProcesses, sandboxesPage } from './window.mjs';

const minutes = Number(process.env.SF_BENCH_MINUTES || 60);
const sandboxes = 6;
const turns = [
  { tab: 'Live', seconds: 15 },
  { tab: 'Events', seconds: 15 },
  { tab: 'Terminal', seconds: 30 },
];

function kib(file, key) {
  try {
    const line = fs.readFileSync(file, 'utf8').split('\n').find((l) => l.startsWith(`${key}:`));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

// RSS, anonymous RSS and PSS in MiB of one process.
const memoryOf = (pid) => ({
  rss: kib(`/proc/${pid}/status`, 'VmRSS') / 1024,
  anon: kib(`/proc/${pid}/status`, 'RssAnon') / 1024,
  pss: kib(`/proc/${pid}/smaps_rollup`, 'Pss') / 1024,
});

// The least-squares slope of `values` (one a minute), in units per minute.
function slope(values) {
  const n = values.length;
  const mx = (n - 1) / 2;
  const my = values.reduce((a, b) => a + b, 0) / n;
  let num = 0;
  let den = 0;
  values.forEach((v, i) => {
    num += (i - mx) * (v - my);
    den += (i - mx) ** 2;
  });
  return den === 0 ? 0 : num / den;
}

const f = (n) => n.toFixed(1).padStart(6);

benchWindow('soak_bench', async (open) => {
  const run = await open();
  await sandboxesPage(run);
  const call = serviceCaller(run.home);
  for (let i = 1; i <= sandboxes; i++) await call('POST', '/v1/sandboxes', { name: `soak-${i}` });
  await eventually(`${sandboxes} listed sandboxes`, async () =>
    (await run.js(`return document.querySelectorAll('.rows .item').length`)) === sandboxes ? true : undefined, 60_000);
  const switches = path.join(run.home, '.sallowfen-standin');
  fs.mkdirSync(switches, { recursive: true });
  fs.writeFileSync(path.join(switches, 'switches.json'), JSON.stringify({ event_every: 1 }));
  await eventually('the terminal', async () =>
    (await run.js(`return document.querySelector('.sf-term__end .status')?.textContent`)) === 'pty' ? true : undefined,
  60_000);

  const web = programProcesses(run.appPid).find((p) => p.comm.startsWith('WebKitWebProces'))?.pid;
  if (!web) throw new Error('no web process under the program');
  const openTab = (label) =>
    run.js(`const b = [...document.querySelectorAll('[aria-label="Sandbox views"] button')]
      .find((b) => b.textContent.trim().startsWith(${JSON.stringify(label)}));
      b.click(); return true;`);
  const elements = () => run.js(`return document.getElementsByTagName('*').length`);

  console.log(`${sandboxes} sandboxes, ${minutes} minutes; MiB, each minute with the terminal shown`);
  console.log('minute   web RSS  anon    PSS | program RSS  anon    PSS | elements');
  const rows = [];
  const t0 = Date.now();
  for (let minute = 1; minute <= minutes; minute++) {
    for (const { tab, seconds } of turns) {
      await openTab(tab);
      await sleep(seconds * 1000);
    }
    const row = { web: memoryOf(web), program: memoryOf(run.appPid), elements: await elements() };
    rows.push(row);
    console.log(`${String(minute).padStart(6)}  ${f(row.web.rss)} ${f(row.web.anon)} ${f(row.web.pss)} |     ` +
      `${f(row.program.rss)} ${f(row.program.anon)} ${f(row.program.pss)} | ${row.elements}` +
      `  (${((Date.now() - t0) / 60_000).toFixed(1)} min)`);
  }
  const first = rows[0];
  const last = rows.at(-1);
  // The highest reading and its minute.
  const peak = (pick) => rows.reduce((best, r, i) => (pick(r) > best.value ? { value: pick(r), minute: i + 1 } : best),
    { value: -Infinity, minute: 0 });
  const peaks = (name, pick) => {
    const rss = peak((r) => pick(r).rss);
    const pss = peak((r) => pick(r).pss);
    return `${name}: RSS ${pick(first).rss.toFixed(1)} -> ${pick(last).rss.toFixed(1)} MiB, anonymous ` +
      `${pick(first).anon.toFixed(1)} -> ${pick(last).anon.toFixed(1)} MiB; peak RSS ${rss.value.toFixed(1)} MiB ` +
      `(minute ${rss.minute}), peak PSS ${pss.value.toFixed(1)} MiB (minute ${pss.minute})`;
  };
  console.log(peaks('web process', (r) => r.web));
  console.log(peaks('program', (r) => r.program));
  // Each ten minutes on its own, so that growth early on is not averaged away by a flat hour.
  console.log('slope in MiB/min, per ten minutes:   web RSS   web anon  prog RSS  prog anon');
  for (let start = 0; start < rows.length; start += 10) {
    const span = rows.slice(start, start + 10);
    if (span.length < 2) break;
    const s = (pick) => slope(span.map(pick)).toFixed(3).padStart(10);
    console.log(`  minutes ${String(start + 1).padStart(2)} to ${String(start + span.length).padStart(2)}`.padEnd(36) +
      `${s((r) => r.web.rss)}${s((r) => r.web.anon)}${s((r) => r.program.rss)}${s((r) => r.program.anon)}`);
  }
});
