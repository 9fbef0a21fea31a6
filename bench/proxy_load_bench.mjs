// What the page's heaviest use of the native proxy costs the program, in the real window against the
// stand-in service. With SF_BENCH_BASELINE naming another build's program (its
// tests/e2e/sf_desktop_e2e), every part runs on that program and then on this build's, in the same
// run, and both are printed.
//
// 1. Fast streams the page takes at once: SF_BENCH_FAST_STREAMS (48) streams of 64 KiB pieces every
//    20 ms, each under a channel whose every message the page takes as it comes. The PSS of the
//    program and of its web process every 10 s over SF_BENCH_SECONDS (60), the program's CPU use and
//    the MiB/s the page took; then the page aborts the streams, and the same memory
//    SF_BENCH_SETTLE_SECONDS (10) later, beside what it was before they started.
// 2. Responses that hold the connections: 64 of one shape (no head yet; a head, then silence; a
//    first piece, then silence; endless pieces of 1 KiB every 200 ms; 48 of those beside 16 with no
//    head yet), then a GET of /v1/sandboxes: its time (or none within 40 s), and how many of the 64
//    the proxy ended and why (the GET's own error among them). Then, with 48 of the dripping streams
//    holding their connections, a 16 MiB and a 64 MiB body the page takes as it comes: whether each
//    ends whole, and its time.
// 3. A large request body: api_fetch with a 16 MiB and a 64 MiB body (a POST the service answers
//    with 204), with host_info posted right after it; the program's main-thread CPU time from the
//    first post to host_info's answer, and host_info's round trip. Beside it, the same with a
//    host_info that carries an argument of the same size (which it ignores) in place of the
//    api_fetch, and host_info alone.
//
// The page script talks to the command bridge itself, as unread_bench does: channels numbered
// 900000 and up are the benchmark's, and the page takes each of their messages as it arrives.
// Run through bench/desktop_bench.sh BUILD proxy_load_bench.mjs.
import fs from 'node:fs';
import path from 'node:path';
import { sleep } from '../tests/e2e/environment.mjs';
import { asyncScript as exec, benchWindow, endRun, measureMemory, sandboxesPage, wd } from './window.mjs';

const seconds = Number(process.env.SF_BENCH_SECONDS || 60);
const fastStreams = Number(process.env.SF_BENCH_FAST_STREAMS || 48);
const settleSeconds = Number(process.env.SF_BENCH_SETTLE_SECONDS || 10);
const baseline = process.env.SF_BENCH_BASELINE;
const programs = baseline ? [['baseline', baseline], ['this build', undefined]] : [['this build', undefined]];
// The page's bearer key, which native code replaces with the service's.
const pageKey = 'Bearer sallowfen-desktop-placeholder-key';
const mib = (kib) => (kib / 1024).toFixed(0).padStart(5);
const ticksPerSecond = 100; // USER_HZ, what /proc reports CPU times in on Linux

// CPU seconds of one thread (the program's main thread has the process's own id) or, with no
// thread, of the whole process.
function cpuSeconds(pid, tid) {
  const file = tid === undefined ? `/proc/${pid}/stat` : `/proc/${pid}/task/${tid}/stat`;
  const stat = fs.readFileSync(file, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticksPerSecond;
}

// The PSS and RSS of the program and of its web process, in KiB. PSS splits the pages of the
// engine's libraries among every process on the machine that maps them, so on a shared machine RSS
// is the steadier figure of the two for what one process keeps.
function programMemory(appPid) {
  const rows = measureMemory(appPid);
  const own = rows.find((m) => m.pid === appPid);
  const webRows = rows.filter((m) => m.comm.startsWith('WebKitWebProces'));
  const sum = (key) => webRows.reduce((total, m) => total + (m[key] ?? 0), 0);
  return { pss: own?.pss ?? 0, rss: own?.rss ?? 0, web: sum('pss'), webRss: sum('rss') };
}

async function openService(open, binary) {
  const run = await open({}, binary);
  await sandboxesPage(run);
  // A 64 MiB body takes the old program longer than the driver's default 30 s.
  await wd(run.session.url, 'POST', `/session/${run.session.id}/timeouts`, { script: 600_000 });
  const client = JSON.parse(fs.readFileSync(path.join(run.home, '.config/sallowfen/client.json'), 'utf8'));
  run.base = client.url.replace(/\/+$/, '');
  await countMessages(run);
  return run;
}

// Channels 900000 and up: every message is taken at once and counted; those of single requests
// (920000 and up) are kept: their kinds, body bytes and error. Again after each reload of the page.
const countMessages = (run) =>
  exec(
    run.session,
    `const done = arguments[0];
     const seen = (window.__bench = { bytes: 0, heads: 0, ends: 0, errors: 0, why: {}, events: {} });
     const get = Map.prototype.get;
     Map.prototype.get = function (id) {
       if (typeof id !== 'number' || id < 900000) return get.call(this, id);
       return { onmessage: (m) => {
         const single = id >= 920000 ? (seen.events[id] ??= { kinds: [], bytes: 0, error: null }) : null;
         single?.kinds.push(m.kind);
         if (m.kind === 'chunk') {
           const bytes = (m.data.length * 3) / 4 - (m.data.endsWith('==') ? 2 : m.data.endsWith('=') ? 1 : 0);
           seen.bytes += bytes;
           if (single) single.bytes += bytes;
         } else if (m.kind === 'head') seen.heads += 1;
         else if (m.kind === 'end') seen.ends += 1;
         else if (m.kind === 'error') {
           seen.errors += 1;
           seen.why[m.message] = (seen.why[m.message] ?? 0) + 1;
           if (single) single.error = m.message;
         }
       } };
     };
     window.__benchHandler = window.webkit.messageHandlers.sf;
     done(true);`,
  );

// Posts `count` GETs of `pathAndQuery` under channels from `first` on.
const startStreams = (run, pathAndQuery, count, first) =>
  exec(
    run.session,
    `const [url, count, first, key, done] = arguments;
     for (let i = 0; i < count; i++) {
       const id = first + i;
       window.__benchHandler.postMessage(JSON.stringify({ cmd: 'api_fetch', args: { onEvent: { __sfChannel: id },
         request: { id, method: 'GET', url, headers: [['authorization', key]] } } }));
     }
     done(true);`,
    [run.base + pathAndQuery, count, first, pageKey],
  );

// Aborts `count` requests from `first` on.
const stopStreams = (run, count, first) =>
  exec(
    run.session,
    `const [count, first, done] = arguments;
     for (let id = first; id < first + count; id++)
       window.__benchHandler.postMessage(JSON.stringify({ cmd: 'api_abort', args: { id } }));
     done(true);`,
    [count, first],
  );

const seen = (run) => exec(run.session, 'arguments[0](window.__bench)');

async function fastStreamsPart(open, name, binary) {
  const run = await openService(open, binary);
  const { appPid } = run;
  await sleep(5000);
  const before = programMemory(appPid);
  const cpu0 = cpuSeconds(appPid);
  await startStreams(run, '/v1/echo/stream?bytes=17179869184&chunk=65536&delay=20', fastStreams, 900000);
  const t0 = Date.now();
  const taken0 = (await seen(run)).bytes;
  const samples = [before];
  let most = before;
  let mostWeb = before.web;
  for (let s = 1; s <= seconds; s++) {
    await sleep(t0 + s * 1000 - Date.now());
    const m = programMemory(appPid);
    if (m.pss > most.pss) most = m;
    mostWeb = Math.max(mostWeb, m.web);
    if (s % 10 === 0) samples.push(m);
  }
  const cpu = cpuSeconds(appPid) - cpu0;
  const after = await seen(run);
  const elapsed = (Date.now() - t0) / 1000;
  await stopStreams(run, fastStreams, 900000);
  await sleep(settleSeconds * 1000);
  const ended = programMemory(appPid);
  const every = (key) => samples.map((m) => mib(m[key])).join(' ->');
  console.log(`${name}: ${fastStreams} fast streams taken at once, every 10 s (MiB): program PSS${every('pss')}; ` +
    `web process PSS${every('web')}; most: program PSS ${mib(most.pss)}, RSS ${mib(most.rss)}, ` +
    `web process PSS ${mib(mostWeb)}; CPU ${((cpu / elapsed) * 100).toFixed(0)} % of a core; page took ` +
    `${((after.bytes - taken0) / 1048576 / elapsed).toFixed(0)} MiB/s; streams ended by the proxy: ${after.errors}`);
  console.log(`${name}: ${settleSeconds} s after the page aborted them (before they started) (MiB): ` +
    `program PSS ${mib(ended.pss)} (${mib(before.pss).trim()}), RSS ${mib(ended.rss)} (${mib(before.rss).trim()}), ` +
    `web process PSS ${mib(ended.web)} (${mib(before.web).trim()}), RSS ${mib(ended.webRss)} (${mib(before.webRss).trim()})`);
  await endRun(run);
}

// The page's GET of `pathAndQuery` under channel `id`, timed from its post to its answer, with
// what its channel received; no time when it has not answered within `limit` ms.
const timedGet = (run, pathAndQuery, id, limit) =>
  exec(
    run.session,
    `const [url, key, id, limit, done] = arguments;
     const started = performance.now();
     const got = () => window.__bench.events[id] ?? { kinds: [], bytes: 0, error: null };
     window.__benchHandler.postMessage(JSON.stringify({ cmd: 'api_fetch', args: { onEvent: { __sfChannel: id },
       request: { id, method: 'GET', url, headers: [['authorization', key]] } } }))
       .then(() => done({ ms: performance.now() - started, ...got() }));
     setTimeout(() => done({ ms: null, ...got() }), limit);`,
    [run.base + pathAndQuery, pageKey, id, limit],
  );

const endedWhy = (now) => Object.entries(now.why).map(([text, n]) => `${n} × "${text}"`).join(', ') || 'none';

// The page goes, and its requests with it; the new page counts afresh.
async function reload(run) {
  await wd(run.session.url, 'POST', `/session/${run.session.id}/refresh`, {});
  await sandboxesPage(run);
  await countMessages(run);
}

const noHead = '/v1/echo/stream?head_delay=3600000';
const drip = '/v1/echo/stream?bytes=17179869184&chunk=1024&delay=200';
const shapes = [
  ['no head yet', [[noHead, 64]]],
  ['a head, then silence', [['/v1/echo/stream?pause=3600000', 64]]],
  ['a first piece, then silence', [['/v1/echo/stream?bytes=2048&chunk=1024&delay=3600000', 64]]],
  ['drips', [[drip, 64]]],
  ['48 drips, 16 with no head yet', [[drip, 48], [noHead, 16]]],
];

async function heldPoolPart(run, name) {
  for (const [shape, groups] of shapes) {
    let first = 910000;
    for (const [pathAndQuery, count] of groups) {
      await startStreams(run, pathAndQuery, count, first);
      first += count;
    }
    // Long enough for them to have their connections, well short of the time that makes them long-running.
    await sleep(500);
    const get = await timedGet(run, '/v1/sandboxes', 920000, 40_000);
    const answer = get.ms === null ? 'no answer in 40 s' : `${get.ms.toFixed(0).padStart(5)} ms (${get.kinds.join(', ')}` +
      `${get.error ? `: "${get.error}"` : ''})`;
    console.log(`${name}: a GET of /v1/sandboxes beside 64 held responses, ${shape}: ${answer}; ` +
      `ended by the proxy: ${endedWhy(await seen(run))}`);
    await reload(run);
  }

  for (const mib of [16, 64]) {
    await startStreams(run, drip, 64, 910000);
    const t0 = Date.now();
    for (let now = await seen(run); now.errors < 16 && Date.now() - t0 < 20_000; now = await seen(run)) await sleep(200);
    const size = mib << 20;
    const quick = await timedGet(run, `/v1/echo/stream?bytes=${size}&chunk=1048576`, 920001, 120_000);
    const outcome = quick.kinds.at(-1) === 'end' && quick.bytes === size ? 'ended whole' :
      `ended ${quick.kinds.at(-1) === 'error' ? `with "${quick.error}"` : 'short'} after ${(quick.bytes / 1048576).toFixed(1)} MiB`;
    console.log(`${name}: a ${mib} MiB body the page takes as it comes, beside 48 dripping streams: ${outcome}, ` +
      `in ${quick.ms === null ? 'more than 120 s' : `${quick.ms.toFixed(0)} ms`}; streams ended by the proxy: ` +
      `${endedWhy(await seen(run))}`);
    await reload(run);
  }
}

// One timed round: `message` (prepared beforehand in the page) is posted, then host_info; the
// main thread's CPU time from the first post to host_info's answer, and that answer's wait.
async function timedPost(run, build) {
  await exec(run.session, `window.__message = (${build})(); arguments[0](true);`);
  await sleep(2000);
  const cpu0 = cpuSeconds(run.appPid, run.appPid);
  const ms = await exec(
    run.session,
    `const done = arguments[0];
     const handler = window.__benchHandler;
     const started = performance.now();
     if (window.__message) handler.postMessage(window.__message);
     handler.postMessage(JSON.stringify({ cmd: 'host_info', args: {} }))
       .then(() => done(performance.now() - started));`,
  );
  const cpu = cpuSeconds(run.appPid, run.appPid) - cpu0;
  await exec(run.session, 'window.__message = null; arguments[0](true);');
  return { cpu, ms };
}

async function largeBodyPart(run, name) {
  const alone = await timedPost(run, '() => null');
  const row = (what, t) =>
    `${what} main thread ${(t.cpu * 1000).toFixed(0).padStart(5)} ms, host_info waited ${t.ms.toFixed(0).padStart(5)} ms`;
  console.log(`${name}: ${row('host_info alone:', alone)}`);
  for (const size of [16, 64]) {
    const body = `(() => 'A'.repeat(Math.ceil((${size} * 1048576) / 3) * 4))`;
    const fetch = await timedPost(
      run,
      `() => JSON.stringify({ cmd: 'api_fetch', args: { onEvent: { __sfChannel: 930000 + ${size} },
         request: { id: 930000 + ${size}, method: 'POST', url: ${JSON.stringify(run.base + '/echo/status?code=204')},
                    headers: [], body: ${body}() } } })`,
    );
    const message = await timedPost(run, `() => JSON.stringify({ cmd: 'host_info', args: { extra: ${body}() } })`);
    console.log(`${name}: ${row(`api_fetch of ${size} MiB:`, fetch)}; ${row('a message of that size:', message)}`);
  }
}

benchWindow('proxy_load_bench', async (open) => {
  for (const [name, binary] of programs) await fastStreamsPart(open, name, binary);
  for (const [name, binary] of programs) {
    const run = await openService(open, binary);
    await largeBodyPart(run, name);
    await heldPoolPart(run, name);
  }
});
