// How long the page waits for an answer while other commands are in flight: the real window brings
// the stand-in service up, then the page sends SF_BENCH_CALLS (default 300) `host_info` commands one
// after another, SF_BENCH_GAP_MS (default 20) apart, while four `host_doctor` commands are in
// flight all along (each started again as it answers), and times each round trip from the post to
// its answer. Once with the machine as it is, once with a busy loop on every processor
// (`nice -n 0`, as any other program of the user) beside the program, and once more at rest while
// the page also takes eight streams of 64 KiB every 20 ms through `api_fetch`; the worst, the 99th
// percentile and the median of each, side by side, with the doctors that answered meanwhile; and
// once with the busy loops and the streams together.
// SF_BENCH_AGAINST may name another build of the program (an older tree's tests/e2e/sf_desktop_e2e),
// measured the same way, the builds taking turns for SF_BENCH_ROUNDS (2) rounds, for figures before
// and after a change in one run.
// It prints; it never fails on a number. Run through bench/desktop_bench.sh BUILD round_trip_bench.mjs.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { eventually } from '../tests/e2e/environment.mjs';
import { benchWindow, endRun, sandboxesPage, stopChild, track } from './window.mjs';

const calls = Number(process.env.SF_BENCH_CALLS || 300);
const gapMs = Number(process.env.SF_BENCH_GAP_MS || 20);
const doctors = 4;
const rounds = Number(process.env.SF_BENCH_ROUNDS || 2);

// Started in the page, which keeps the round trips in ms, and how many doctors answered meanwhile,
// in a global once the calls are over (a script call of the driver would time out before).
const roundTrips = `
  const [calls, gapMs, doctors] = arguments;
  const done = (text) => { globalThis.__sfRoundTrips = text; };
  globalThis.__sfRoundTrips = null;
  const send = (cmd) => window.webkit.messageHandlers.sf.postMessage(JSON.stringify({ cmd, args: {} }));
  let running = true;
  let answered = 0;
  let failed = 0;
  const doctor = async () => {
    while (running) {
      const reply = JSON.parse(await send('host_doctor'));
      answered += 1;
      if ('err' in reply) failed = reply.err;
    }
  };
  (async () => {
    const inFlight = [...Array(doctors)].map(doctor);
    const times = [];
    for (let i = 0; i < calls; i++) {
      const t0 = performance.now();
      await send('host_info');
      times.push(performance.now() - t0);
      await new Promise((resolve) => setTimeout(resolve, gapMs));
    }
    running = false;
    await Promise.all(inFlight);
    done(JSON.stringify({ times, answered, failed }));
  })().catch((e) => done(JSON.stringify({ error: String(e) })));
  return true;`;

// Streams the page takes every piece of (their channel has no reader in the page), until the
// returned function aborts them.
async function streams(run, count) {
  const base = JSON.parse(fs.readFileSync(path.join(run.home, '.config/sallowfen/client.json'), 'utf8')).url
    .replace(/\/+$/, '');
  const ids = [...Array(count)].map((_, i) => 900_000 + i);
  await run.js(`${JSON.stringify(ids)}.forEach((id) => window.webkit.messageHandlers.sf.postMessage(JSON.stringify({
    cmd: 'api_fetch', args: { request: { id, method: 'GET', headers: [],
      url: ${JSON.stringify(`${base}/echo/stream?bytes=17179869184&chunk=65536&delay=20`)} },
      onEvent: { __sfChannel: id } } })));
    return true;`);
  return () => run.js(`${JSON.stringify(ids)}.forEach((id) =>
    window.webkit.messageHandlers.sf.postMessage(JSON.stringify({ cmd: 'api_abort', args: { id } })));
    return true;`);
}

async function measure(run) {
  await run.js(`return (function () { ${roundTrips} }).apply(null, ${JSON.stringify([calls, gapMs, doctors])})`);
  const result = JSON.parse(await eventually('the round trips',
    async () => (await run.js('return globalThis.__sfRoundTrips')) ?? undefined, 3_600_000, 1_000));
  if (result.error) throw new Error(result.error);
  const v = [...result.times].sort((a, b) => a - b);
  const at = (p) => v[Math.min(v.length - 1, Math.floor(p * v.length))];
  if (result.failed) throw new Error(`host_doctor failed: ${result.failed}`);
  return { worst: v.at(-1), p99: at(0.99), median: at(0.5), answered: result.answered };
}

// A busy loop on every processor until the returned function stops them.
function busyLoops() {
  const loops = os.cpus().map(() =>
    track(spawn('nice', ['-n', '0', 'sh', '-c', 'while :; do :; done'], { stdio: 'ignore' }), 'busy'));
  return async () => {
    for (const loop of loops) await stopChild(loop);
  };
}

async function measureProgram(open, binary) {
  const run = await open({}, binary);
  await sandboxesPage(run);
  // One round first: the doctor's programs and the page's code are warm for both.
  await measure(run);
  const rest = await measure(run);
  let loaded;
  const stop = busyLoops();
  try {
    loaded = await measure(run);
  } finally {
    await stop();
  }
  const stopStreams = await streams(run, 8);
  try {
    const streaming = await measure(run);
    const stop = busyLoops();
    try {
      return { rest, loaded, streaming, both: await measure(run) };
    } finally {
      await stop();
    }
  } finally {
    await stopStreams();
    await endRun(run);
  }
}

benchWindow('round_trip_bench', async (open) => {
  const programs = [['this build', undefined]];
  if (process.env.SF_BENCH_AGAINST) programs.push([process.env.SF_BENCH_AGAINST, process.env.SF_BENCH_AGAINST]);
  const results = [];
  for (let round = 1; round <= (programs.length > 1 ? rounds : 1); round++) {
    // The builds take turns, each going first in every other round.
    const order = round % 2 === 1 ? programs : [...programs].reverse();
    for (const [name, binary] of order) {
      const result = await measureProgram(open, binary);
      results.push([`${name}, round ${round}, load ${os.loadavg()[0].toFixed(1)} at its end`, result]);
    }
  }
  console.log(`host_info round trips from the page, ${calls} calls ${gapMs} ms apart, ${doctors} host_doctor in flight`);
  const busy = `${os.cpus().length} busy loops`;
  for (const [name, { rest, loaded, streaming, both }] of results) {
    if (results.length > 1) console.log(name);
    console.log(`${''.padEnd(44)}${'worst'.padStart(10)}${'p99'.padStart(10)}${'median'.padStart(10)}   doctors answered`);
    for (const [state, r] of [['at rest', rest], [busy, loaded], ['at rest, the page taking 8 streams', streaming],
      [`${busy}, the page taking 8 streams`, both]]) {
      console.log(`${state.padEnd(44)}${r.worst.toFixed(0).padStart(8)}ms${r.p99.toFixed(0).padStart(8)}ms` +
        `${r.median.toFixed(0).padStart(8)}ms   ${r.answered}`);
    }
  }
});
