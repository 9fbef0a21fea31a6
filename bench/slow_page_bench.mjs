// The program's memory while the page reads a stream slower than the service sends it: the real
// window, under a private X display, brings the stand-in service up; a page script then fetches a
// stream that never ends (1 MiB pieces, as fast as the service can send them) through api_fetch
// and reads it at a fixed, slow pace, as a busy page would. For 60 s (SF_BENCH_SECONDS) it samples
// the PSS of the program and of its WebKit processes once a second; then it aborts the request and
// measures how long the abort takes to end it. Side by side: what the same stream gives a plain
// curl that reads as fast as it can. It prints; it never fails on a number.
// Run through bench/desktop_bench.sh BUILD slow_page_bench.mjs.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sleep } from '../tests/e2e/environment.mjs';
import { asyncScript as exec, benchWindow, eventually, programPss } from './window.mjs';

const mib = (kib) => kib / 1024;
const seconds = Number(process.env.SF_BENCH_SECONDS || 60);
// MiB/s the page reads (SF_BENCH_PAGE_RATE): it must stay below what the stream offers (printed
// first), or the page is not the slow side.
const pageRate = Number(process.env.SF_BENCH_PAGE_RATE || 32);
const streamPath = '/v1/echo/stream?bytes=17179869184&chunk=1048576';
const streamId = 900001;

// What a fast reader gets from the stream, in MiB/s, over two seconds. The stream never ends, so
// curl always stops at its time limit (status 28) and still writes its figures.
function curlRate(base, key) {
  const r = spawnSync('curl', ['-s', '--noproxy', '*', '--max-time', '2', '-o', '/dev/null', '-w',
    '%{speed_download}', '-H', `authorization: Bearer ${key}`, base + streamPath]);
  if (r.status !== 0 && r.status !== 28) throw new Error(`curl ended with ${r.status ?? r.signal}: ${r.stderr}`);
  return Number(r.stdout.toString()) / (1 << 20);
}

benchWindow('slow_page_bench', async (open) => {
  const { home, session, appPid } = await open();
  const base = await exec(
    session,
    `const done = arguments[0];
     window.webkit.messageHandlers.sf.postMessage(JSON.stringify({ cmd: 'host_start', args: { onProgress: { __sfChannel: 999 } } }))
       .then((text) => done(JSON.parse(text).ok.url.replace(/\\/+$/, '')));`,
  );
  const { key } = JSON.parse(fs.readFileSync(path.join(home, '.config/sallowfen/client.json'), 'utf8'));
  console.log(`the stream offers a fast reader (curl): ${curlRate(base, key).toFixed(0)} MiB/s`);

  // The page script: it takes every message of its channel, decodes each piece and then waits,
  // busy, until its reading pace allows the next.
  await exec(
    session,
    `const [base, path, id, rate, done] = arguments;
     const read = (window.__slowRead = { bytes: 0, pieces: 0, ended: 0, aborted: false });
     const get = Map.prototype.get;
     const started = performance.now();
     Map.prototype.get = function (k) {
       if (k !== id) return get.call(this, k);
       return { onmessage: (m) => {
         // Once aborted, the page's client has closed the channel: what still arrives is dropped.
         if (m.kind !== 'chunk' || read.aborted) return;
         read.bytes += atob(m.data).length;
         read.pieces += 1;
         const due = started + (read.bytes / (rate * 1048576)) * 1000;
         while (performance.now() < due) {}
       } };
     };
     window.webkit.messageHandlers.sf.postMessage(JSON.stringify({ cmd: 'api_fetch', args: {
       request: { id, method: 'GET', url: base + path, headers: [['authorization', 'Bearer sallowfen-desktop-placeholder-key']] },
       onEvent: { __sfChannel: id } } })).then(() => { read.ended = performance.now(); });
     done(true);`,
    [base, streamPath, streamId, pageRate],
  );

  const samples = [];
  const t0 = Date.now();
  while (Date.now() - t0 < seconds * 1000) {
    await sleep(1000);
    samples.push(programPss(appPid));
  }
  const progress = await exec(session, 'arguments[0](window.__slowRead)');

  const abortAt = await exec(
    session,
    `const [id, done] = arguments;
     const at = performance.now();
     window.__slowRead.aborted = true;
     window.webkit.messageHandlers.sf.postMessage(JSON.stringify({ cmd: 'api_abort', args: { id } })).then(() => done(at));`,
    [streamId],
  );
  const ended = await eventually('the aborted request to end', async () => {
    const r = await exec(session, 'arguments[0](window.__slowRead.ended)');
    return r > 0 ? r : undefined;
  }, 60_000);

  const max = (k) => Math.max(...samples.map((x) => x[k]));
  const last = samples[samples.length - 1];
  console.log(`page read ${(progress.bytes / 1048576).toFixed(0)} MiB in ${progress.pieces} pieces over ${seconds} s ` +
    `(${(progress.bytes / 1048576 / seconds).toFixed(1)} MiB/s; its pace ${pageRate} MiB/s)`);
  console.log(`program PSS: max ${mib(max('program')).toFixed(1)} MiB, last ${mib(last.program).toFixed(1)} MiB ` +
    `(goal: < 300 MB), first ${mib(samples[0].program).toFixed(1)} MiB`);
  console.log(`its WebKit processes PSS: max ${mib(max('engine')).toFixed(1)} MiB, last ${mib(last.engine).toFixed(1)} MiB`);
  console.log(`api_abort to the request's end: ${(ended - abortAt).toFixed(0)} ms (goal: < 1000 ms)`);
});
