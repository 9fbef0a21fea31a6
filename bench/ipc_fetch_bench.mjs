// The page's fetch over the command bridge (ipcFetch, through native code to the service) against a
// plain fetch of the same URL made by the same page directly, in the real window, against the
// stand-in service:
// - a 64 MiB body streamed and read to its end: MiB/s of both and their ratio (best of the rounds);
// - a small GET: median and 99th percentile of both, and what the bridge adds at the median, with
//   the beach scene animating and with it hidden;
// - the moment a user meets: a click on a sandbox of the list, whose pane loads the sandbox with
//   GET /v1/sandboxes/{id} over the bridge, against a direct fetch of an answer of the same size
//   made at the same moment instead, and against both made with the page at rest. The bridge's GET
//   is timed to the moment the page's channel takes its last event: the bridge's own answer to the
//   post comes only after what the page does with the body, which on a click is building the new
//   pane's terminal (some 50 ms of the page's script).
//
// The page keeps its client to itself, so the benchmark borrows one of the page's own requests:
// it opens the new-sandbox dialog, whose template list request it points at the stand-in's stream
// on the way to native code, and times from that request's hand-over to the end of its body, read
// by the page's own response object (its JSON parse is replaced by a read to the end). The direct
// fetch it is held against is made at the same moment, as the dialog opens and paints, instead of
// the borrowed request; the same fetch made with the page at rest is printed beside them.
// With SF_BENCH_BASELINE naming another build's tests/e2e/sf_desktop_e2e, the 64 MiB body is read
// on that build's program and on this build's in turns, each in a window of its own, for
// SF_BENCH_TURNS (default 2) turns, the two swapping which goes first every turn, before the rest
// runs on this build; SF_BENCH_SMALL=0 leaves the rest out. Run through bench/ipc_fetch_bench.sh.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { serviceCaller } from '../tests/e2e/environment.mjs';
import { benchWindow, endRun, eventually, sandboxesPage, wd } from './window.mjs';

const bigBytes = 64 * 1024 * 1024;
const bigRounds = Number(process.env.SF_BENCH_ROUNDS || 3);
const smallRuns = Number(process.env.SF_BENCH_SMALL ?? 200);
const baseline = process.env.SF_BENCH_BASELINE;
const turns = Number(process.env.SF_BENCH_TURNS || 2);
const settleMs = Number(process.env.SF_BENCH_SETTLE_MS || 150);

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (v) => percentile(v, 0.5);
// The mean of the middle half of the values. The page's clock counts whole milliseconds, so a
// median of sub-millisecond differences reads as 0 or 1 ms; the middle half's mean is as robust
// against outliers and, with the timing's own jitter, resolves a fraction of a millisecond.
function middleMean(values) {
  const v = [...values].sort((a, b) => a - b);
  const middle = v.slice(Math.floor(v.length / 4), Math.ceil((v.length * 3) / 4));
  return middle.reduce((a, b) => a + b, 0) / middle.length;
}
// The value below which the share `p` of the values lie (nearest rank).
function percentile(values, p) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.max(0, Math.ceil(p * v.length) - 1))];
}
const run = (url, id, body, args, sync = false) =>
  wd(url, 'POST', `/session/${id}/execute/${sync ? 'sync' : 'async'}`, { script: body, args });

const borrowRequests = `
  const bench = (window.__bench = { redirect: null, direct: false, started: 0, resolve: null, click: null, watch: null });
  // Kept alive here: the engine makes the handler object afresh once nothing holds it, and the
  // patch below would go with the old one.
  const handler = (window.__benchHandler = window.webkit.messageHandlers.sf);
  const post = handler.postMessage.bind(handler);
  // The page's channels are looked up in a map by their number as each message arrives: the
  // watched one's last message ends the watch.
  const get = Map.prototype.get;
  Map.prototype.get = function (id) {
    const found = get.call(this, id);
    const watch = bench.watch;
    if (watch !== null && id === watch.channel && found?.onmessage) {
      bench.watch = null;
      const onmessage = found.onmessage;
      found.onmessage = (event) => {
        if (event.kind === 'end' || event.kind === 'error') watch.done();
        return onmessage(event);
      };
    }
    return found;
  };
  handler.postMessage = (text) => {
    if (bench.click !== null) {
      const message = JSON.parse(text);
      const request = message.cmd === 'api_fetch' ? message.args.request : null;
      const path = request ? new URL(request.url).pathname.split('/') : [];
      if (request && request.method === 'GET' && path.length === 4 && path[1] === 'v1' && path[2] === 'sandboxes') {
        const click = bench.click;
        bench.click = null;
        const started = performance.now();
        if (click.direct !== null) {
          // The same moment of the page's life, an answer of the same size fetched directly; the
          // page's own request is left unanswered.
          fetch(click.direct)
            .then((r) => r.arrayBuffer())
            .then(() => click.resolve({ ms: performance.now() - started }), (e) => click.resolve({ error: String(e) }));
          return new Promise(() => {});
        }
        // Timed to the request's last event as the page's channel takes it: the bridge's own answer
        // comes after what the page does with the body (the pane's terminal, built at once).
        bench.watch = { channel: message.args.onEvent.__sfChannel, done: () => click.resolve({ ms: performance.now() - started }) };
        return post(text);
      }
    }
    if (bench.redirect !== null) {
      const message = JSON.parse(text);
      if (message.cmd === 'api_fetch' && message.args.request.url.endsWith('/v1/templates')) {
        const url = bench.redirect;
        bench.redirect = null;
        bench.started = performance.now();
        if (bench.direct) {
          // The same moment of the page's life, fetched directly; the page's own request is left
          // unanswered.
          fetch(url)
            .then((r) => r.arrayBuffer())
            .then((body) => bench.resolve({ ms: performance.now() - bench.started, bytes: body.byteLength }),
              (e) => bench.resolve({ error: String(e) }));
          return new Promise(() => {});
        }
        message.args.request.url = url;
        text = JSON.stringify(message);
      }
    }
    return post(text);
  };
  const json = Response.prototype.json;
  Response.prototype.json = async function () {
    if (this.headers.get('content-type') !== 'application/octet-stream') return json.call(this);
    const bytes = (await this.arrayBuffer()).byteLength;
    bench.resolve({ ms: performance.now() - bench.started, bytes });
    throw new SyntaxError('read by the benchmark');
  };`;

// One request through the page's client: open the dialog, wait for its borrowed request's body,
// close the dialog. With \`direct\`, the same request is fetched directly at the same moment.
const opening = (direct) => `
  const [url, done] = arguments;
  const bench = window.__bench;
  const finished = new Promise((resolve) => { bench.resolve = resolve; });
  bench.direct = ${direct};
  bench.redirect = url;
  [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'New').click();
  finished.then(async (result) => {
    await new Promise((r) => setTimeout(r, 0));
    [...document.querySelectorAll('form button')].find((b) => b.textContent.trim() === 'Cancel')?.click();
    done(result);
  }, (e) => done({ error: String(e) }));`;
const throughBridge = opening(false);
const directOnOpening = opening(true);

// A click on the row of the list that is not selected, timing the GET of the sandbox that its new
// pane sends; with \`direct\`, that URL is fetched directly instead.
const clickRow = `
  const [direct, done] = arguments;
  const bench = window.__bench;
  new Promise((resolve) => { bench.click = { direct, resolve }; }).then(done);
  document.querySelector('.rows .item[aria-current="false"]').click();`;

// The sandbox's GET through the bridge with the page at rest, under a channel the page does not
// know (its messages are dropped).
const bridgeAtRest = `
  const [url, done] = arguments;
  const started = performance.now();
  const id = 900000 + Math.floor(Math.random() * 100000);
  window.__benchHandler.postMessage(JSON.stringify({ cmd: 'api_fetch', args: { onEvent: { __sfChannel: id },
    request: { id, method: 'GET', url, headers: [['authorization', 'Bearer sallowfen-desktop-placeholder-key']] } } }))
    .then(() => done({ ms: performance.now() - started }), (e) => done({ error: String(e) }));`;

const direct = `
  const [url, done] = arguments;
  const start = performance.now();
  fetch(url)
    .then((r) => r.arrayBuffer())
    .then((body) => done({ ms: performance.now() - start, bytes: body.byteLength }), (e) => done({ error: String(e) }));`;

// Opens `binary` (this build's program by default) on its sandboxes page with the requests
// borrowed; `measure` runs a page script and fails on its error.
async function openPage(open, binary) {
  const current = await open({}, binary);
  const { url, id } = current.session;
  await wd(url, 'POST', `/session/${id}/timeouts`, { script: 600_000 });
  await sandboxesPage(current);
  const service = JSON.parse(fs.readFileSync(path.join(current.home, '.config/sallowfen/client.json'), 'utf8')).url;
  await run(url, id, borrowRequests, [], true);
  const measure = async (body, ...args) => {
    const r = await run(url, id, body, args);
    if (r.error) throw new Error(r.error);
    return r;
  };
  return { current, url, id, service, measure };
}

const mibps = (r) => bigBytes / (1024 * 1024) / (r.ms / 1000);

// The 64 MiB body, through the bridge and directly in turns, `bigRounds` times each: MiB/s.
async function bigBodies({ service, measure }) {
  const big = `${service}/echo/stream?bytes=${bigBytes}&chunk=65536`;
  const bridged = [];
  const plain = [];
  for (let round = 0; round < bigRounds; round += 1) {
    for (const [list, body] of [[bridged, throughBridge], [plain, direct]]) {
      const r = await measure(body, big);
      if (r.bytes !== bigBytes) throw new Error(`read ${r.bytes} bytes of ${bigBytes}`);
      list.push(mibps(r));
    }
    await sleep(200);
  }
  return { bridged, plain };
}

const listed = (v) => v.map((x) => x.toFixed(1)).join(', ');

function printBig(heading, { bridged, plain }) {
  const bestBridge = Math.max(...bridged);
  const bestDirect = Math.max(...plain);
  console.log(`${heading} (best of ${bridged.length}):`);
  console.log(`  ipcFetch      ${bestBridge.toFixed(1)} MiB/s   median ${median(bridged).toFixed(1)}   (rounds: ${listed(bridged)})`);
  console.log(`  direct fetch  ${bestDirect.toFixed(1)} MiB/s   median ${median(plain).toFixed(1)}   (rounds: ${listed(plain)})`);
  console.log(`  ratio         ${(bestBridge / bestDirect).toFixed(2)} of the direct figure`);
}

// The two builds in turns, each turn in a fresh window of each.
async function againstBaseline(open) {
  const programs = [['baseline', baseline], ['this build', undefined]];
  const results = { baseline: { bridged: [], plain: [] }, 'this build': { bridged: [], plain: [] } };
  for (let turn = 0; turn < turns; turn += 1) {
    for (const [name, binary] of turn % 2 === 0 ? programs : [...programs].reverse()) {
      const page = await openPage(open, binary);
      try {
        const r = await bigBodies(page);
        results[name].bridged.push(...r.bridged);
        results[name].plain.push(...r.plain);
        console.log(`turn ${turn + 1}, ${name} (load ${os.loadavg()[0].toFixed(1)}): ipcFetch ${listed(r.bridged)} MiB/s, ` +
          `direct ${listed(r.plain)} MiB/s`);
      } finally {
        await endRun(page.current);
      }
    }
  }
  for (const [name] of programs) printBig(`64 MiB body read to its end, ${name}`, results[name]);
  const ratio = (pick) => pick(results['this build'].bridged) / pick(results.baseline.bridged);
  console.log(`this build's ipcFetch against the baseline's: ${ratio(median).toFixed(2)}x at the median, ` +
    `${ratio((v) => Math.max(...v)).toFixed(2)}x at the best`);
}

benchWindow('ipc_fetch_bench', async (open) => {
  if (baseline) await againstBaseline(open);
  if (baseline && smallRuns === 0) return;
  const page = await openPage(open);
  const { current, url, id, service, measure } = page;
  const small = `${service}/echo/stream?bytes=64`;
  if (!baseline) printBig('64 MiB body read to its end', await bigBodies(page));
  if (smallRuns === 0) return;

  const row = (name, v) =>
    `  ${name.padEnd(21)} median ${median(v).toFixed(2)} ms   p99 ${percentile(v, 0.99).toFixed(2)} ms   ` +
    `middle-half mean ${middleMean(v).toFixed(2)} ms`;
  // The scene animating, then hidden as scene_bench hides it: the bridge's messages wait on the
  // frames the window draws.
  const scenes = [
    ['scene shown', `document.querySelector('.scene').style.display = ''`, 2],
    ['scene hidden', `document.querySelector('.scene').style.display = 'none'`, 1],
  ];
  // Closing the dialog repaints the window, and the program's main thread, where the bridge's
  // messages are handled, then spends some 10 ms taking that repaint in; a direct fetch never
  // passes there. Each request is made once the window has shown the close before it (settled),
  // and, beside that, right after it (back to back), which shows that wait.
  const pacings = [
    ['settled', settleMs, true],
    ['back to back', 0, false],
  ];
  // The click: two sandboxes, selected in turn, so that every click opens a new pane.
  const call = serviceCaller(current.home);
  const ids = [];
  for (const name of ['bench-a', 'bench-b']) ids.push((await call('POST', '/v1/sandboxes', { name })).id);
  await eventually('the two sandboxes listed', async () =>
    (await run(url, id, `return document.querySelectorAll('.rows .item').length`, [], true)) === 2 ? true : undefined, 30_000);
  const viewBytes = JSON.stringify(await call('GET', `/v1/sandboxes/${ids[0]}`)).length;
  const sameSize = `${service}/echo/stream?bytes=${viewBytes}`;
  const clicks = { bridge: [], direct: [], restDirect: [], restBridge: [] };
  // Each click waits for the pane of the one before to have settled.
  const paneSettle = 600;
  for (let i = 0; i < smallRuns; i += 1) {
    await sleep(paneSettle);
    clicks.bridge.push((await measure(clickRow, null)).ms);
    await sleep(paneSettle);
    clicks.direct.push((await measure(clickRow, sameSize)).ms);
    await sleep(paneSettle);
    clicks.restDirect.push((await measure(direct, sameSize)).ms);
    clicks.restBridge.push((await measure(bridgeAtRest, `${service}/v1/sandboxes/${ids[i % 2]}`)).ms);
  }
  console.log(`a click on a sandbox: its pane's GET /v1/sandboxes/{id} (${viewBytes} bytes), ${smallRuns} each, alternating:`);
  console.log(row('ipcFetch, on the click', clicks.bridge));
  console.log(row('direct, on the click', clicks.direct));
  console.log(row('ipcFetch, page at rest', clicks.restBridge));
  console.log(row('direct, page at rest', clicks.restDirect));
  console.log(`  added by the bridge on the click: ${(median(clicks.bridge) - median(clicks.direct)).toFixed(2)} ms at the ` +
    `median (${(middleMean(clicks.bridge) - middleMean(clicks.direct)).toFixed(2)} ms in the middle-half mean); ` +
    `the click's wait beyond a direct fetch at rest: ${(median(clicks.bridge) - median(clicks.restDirect)).toFixed(2)} ms`);

  for (const [name, show, goal] of scenes) {
    await run(url, id, show, [], true);
    await sleep(500);
    for (const [pacing, pause, judged] of pacings) {
      const smallBridge = [];
      const smallDirect = [];
      const smallAtRest = [];
      for (let i = 0; i < smallRuns; i += 1) {
        for (const [list, body] of [[smallBridge, throughBridge], [smallDirect, directOnOpening], [smallAtRest, direct]]) {
          await sleep(pause);
          list.push((await measure(body, small)).ms);
        }
      }
      console.log(`small GET (64 bytes), ${name}, ${pacing}${pause ? ` (${pause} ms apart)` : ''}, ${smallRuns} each, ` +
        `alternating; both made as the dialog opens:`);
      console.log(row('ipcFetch', smallBridge));
      console.log(row('direct fetch', smallDirect));
      console.log(row('direct, page at rest', smallAtRest));
      console.log(`  added by the bridge at the median: ${(median(smallBridge) - median(smallDirect)).toFixed(2)} ms; ` +
        `in the middle-half mean: ${(middleMean(smallBridge) - middleMean(smallDirect)).toFixed(2)} ms` +
        (judged ? ` (goal: <= ${goal} ms)` : ''));
    }
  }
});
