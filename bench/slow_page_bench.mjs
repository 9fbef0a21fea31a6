// The program's memory while the page reads a stream slower than the service sends it: the real
// window, under a private X display, brings the stand-in service up; the page's own client then
// fetches a stream that never ends (1 MiB pieces, as fast as the service can send them) through
// ipcFetch and reads the response's body at a fixed, slow pace, as a busy page would. For 60 s
// (SF_BENCH_SECONDS) it samples the PSS of the program, of its web process and of all its WebKit
// processes once a second; then it cancels the body (which aborts the request) and measures how
// long the abort takes to end it. Side by side: what the same stream gives a plain curl that reads
// as fast as it can. It prints; it never fails on a number.
//
// The page keeps its client to itself, so the benchmark borrows one of the page's own requests, as
// ipc_fetch_bench does: the new-sandbox dialog's template list request is pointed at the stream on
// its way to native code, and its JSON parse is replaced by the slow read.
// Run through bench/desktop_bench.sh BUILD slow_page_bench.mjs.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { sleep } from '../tests/e2e/environment.mjs';
import { asyncScript as exec, benchWindow, eventually, programPss, sandboxesPage } from './window.mjs';

const mib = (kib) => kib / 1024;
const seconds = Number(process.env.SF_BENCH_SECONDS || 60);
// MiB/s the page reads (SF_BENCH_PAGE_RATE): it must stay below what the stream offers (printed
// first), or the page is not the slow side.
const pageRate = Number(process.env.SF_BENCH_PAGE_RATE || 32);
const streamPath = '/v1/echo/stream?bytes=17179869184&chunk=1048576';

// What a fast reader gets from the stream, in MiB/s, over two seconds. The stream never ends, so
// curl always stops at its time limit (status 28) and still writes its figures.
function curlRate(base, key) {
  const r = spawnSync('curl', ['-s', '--noproxy', '*', '--max-time', '2', '-o', '/dev/null', '-w',
    '%{speed_download}', '-H', `authorization: Bearer ${key}`, base + streamPath]);
  if (r.status !== 0 && r.status !== 28) throw new Error(`curl ended with ${r.status ?? r.signal}: ${r.stderr}`);
  return Number(r.stdout.toString()) / (1 << 20);
}

benchWindow('slow_page_bench', async (open) => {
  const run = await open();
  const { home, session, appPid } = run;
  await sandboxesPage(run);
  const client = JSON.parse(fs.readFileSync(path.join(home, '.config/sallowfen/client.json'), 'utf8'));
  const base = client.url.replace(/\/+$/, '');
  const { key } = client;
  console.log(`the stream offers a fast reader (curl): ${curlRate(base, key).toFixed(0)} MiB/s`);

  // The page's side: the borrowed request goes to the stream, and its body is read at the pace,
  // waiting between pieces on timers, as a page busy elsewhere would.
  await exec(
    session,
    `const [url, rate, done] = arguments;
     const read = (window.__slowRead = { bytes: 0, pieces: 0, ended: 0, reader: null });
     // Kept alive: the engine makes the handler object afresh once nothing holds it, and the patch
     // below would go with the old one.
     const handler = (window.__benchHandler = window.webkit.messageHandlers.sf);
     const post = handler.postMessage.bind(handler);
     let redirect = url;
     handler.postMessage = (text) => {
       const message = JSON.parse(text);
       if (redirect !== null && message.cmd === 'api_fetch' && message.args.request.url.endsWith('/v1/templates')) {
         message.args.request.url = redirect;
         redirect = null;
         return post(JSON.stringify(message)).then((answer) => { read.ended = performance.now(); return answer; });
       }
       return post(text);
     };
     const json = Response.prototype.json;
     Response.prototype.json = async function () {
       if (this.headers.get('content-type') !== 'application/octet-stream') return json.call(this);
       const reader = (read.reader = this.body.getReader());
       const started = performance.now();
       for (;;) {
         const { done, value } = await reader.read();
         if (done) break;
         read.bytes += value.byteLength;
         read.pieces += 1;
         const due = started + (read.bytes / (rate * 1048576)) * 1000;
         const wait = due - performance.now();
         if (wait > 0) await new Promise((r) => setTimeout(r, wait));
       }
       throw new SyntaxError('read by the benchmark');
     };
     [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New').click();
     done(true);`,
    [base + streamPath, pageRate],
  );
  await eventually('the page to read from the stream', async () =>
    ((await exec(session, 'arguments[0](window.__slowRead.pieces)')) > 0 ? true : undefined), 60_000);

  const samples = [];
  const t0 = Date.now();
  while (Date.now() - t0 < seconds * 1000) {
    await sleep(1000);
    samples.push(programPss(appPid));
  }
  const progress = await exec(session, 'arguments[0]({ bytes: window.__slowRead.bytes, pieces: window.__slowRead.pieces })');

  const abortAt = await exec(
    session,
    `const done = arguments[0];
     const at = performance.now();
     window.__slowRead.reader.cancel();
     done(at);`,
  );
  const ended = await eventually('the aborted request to end', async () => {
    const r = await exec(session, 'arguments[0](window.__slowRead.ended)');
    return r > 0 ? r : undefined;
  }, 60_000);

  const max = (k) => Math.max(...samples.map((x) => x[k]));
  const last = samples[samples.length - 1];
  const row = (name, k, goal = '') =>
    console.log(`${name}: max ${mib(max(k)).toFixed(1)} MiB, last ${mib(last[k]).toFixed(1)} MiB, ` +
      `first ${mib(samples[0][k]).toFixed(1)} MiB${goal}`);
  console.log(`page read ${(progress.bytes / 1048576).toFixed(0)} MiB in ${progress.pieces} pieces over ${seconds} s ` +
    `(${(progress.bytes / 1048576 / seconds).toFixed(1)} MiB/s; its pace ${pageRate} MiB/s)`);
  row('program PSS', 'program', ' (goal: < 300 MB)');
  row('its web process PSS', 'web', ' (goal: < 400 MB)');
  row('all its WebKit processes PSS', 'engine');
  console.log(`api_abort to the request's end: ${(ended - abortAt).toFixed(0)} ms (goal: < 1000 ms)`);
});
