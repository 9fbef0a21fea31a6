// The program's memory while its page leaves streams unread, and once they have ended: the real
// window brings the stand-in service up, then a page script starts SF_BENCH_STREAMS streams (64,
// the proxy's connection pool) of endless data through the bridge, each under a channel whose
// messages the page never takes, as a page that stopped reading them would. For SF_BENCH_SECONDS
// (default 20) it samples the program's PSS and RSS every second and checks that a GET the page
// makes meanwhile is answered; then it reloads the page, which ends the streams, and samples again
// for as long. Printed: the program's memory before, at its most while the streams are held, and
// at the end of the time after; how many streams the proxy ended itself; and the GET's time.
// Run through bench/desktop_bench.sh BUILD unread_bench.mjs.
import fs from 'node:fs';
import path from 'node:path';
import { sleep } from '../tests/e2e/environment.mjs';
import { asyncScript as exec, benchWindow, measureMemory, sandboxesPage, wd } from './window.mjs';

const streams = Number(process.env.SF_BENCH_STREAMS || 64);
const seconds = Number(process.env.SF_BENCH_SECONDS || 20);
const mib = (kib) => (kib / 1024).toFixed(1).padStart(7);

function programMemory(appPid) {
  const own = measureMemory(appPid).find((m) => m.pid === appPid);
  return { pss: own?.pss ?? 0, rss: own?.rss ?? 0 };
}

async function sample(appPid, what) {
  const samples = [];
  for (let i = 0; i < seconds; i++) {
    await sleep(1000);
    samples.push(programMemory(appPid));
  }
  const most = (key) => Math.max(...samples.map((s) => s[key]));
  const last = samples.at(-1);
  console.log(`${what.padEnd(34)} PSS most ${mib(most('pss'))} MiB, last ${mib(last.pss)} MiB; ` +
    `RSS most ${mib(most('rss'))} MiB, last ${mib(last.rss)} MiB`);
}

benchWindow('unread_bench', async (open) => {
  const run = await open();
  const { home, session, appPid } = run;
  await sandboxesPage(run);
  const base = JSON.parse(fs.readFileSync(path.join(home, '.config/sallowfen/client.json'), 'utf8')).url.replace(/\/+$/, '');
  await sleep(5000);
  const before = programMemory(appPid);
  console.log(`${'before'.padEnd(34)} PSS ${mib(before.pss)} MiB, RSS ${mib(before.rss)} MiB`);

  // Channels 900000 and up are the benchmark's: a message to one is never taken, and their
  // events are counted by kind.
  await exec(
    session,
    `const [base, streams, done] = arguments;
     const seen = (window.__unread = { error: 0, head: 0 });
     const get = Map.prototype.get;
     Map.prototype.get = function (id) {
       if (typeof id === 'number' && id >= 900000)
         return { onmessage: (m) => { if (m.kind in seen) seen[m.kind] += 1; return new Promise(() => {}); } };
       return get.call(this, id);
     };
     const handler = (window.__benchHandler = window.webkit.messageHandlers.sf);
     for (let i = 0; i < streams; i++) {
       const id = 900000 + i;
       handler.postMessage(JSON.stringify({ cmd: 'api_fetch', args: { onEvent: { __sfChannel: id },
         request: { id, method: 'GET', url: base + '/echo/stream?bytes=17179869184&chunk=1048576', headers: [] } } }));
     }
     done(true);`,
    [base, streams],
  );
  await sample(appPid, `while ${streams} streams are unread`);
  const during = await exec(
    session,
    `const [base, done] = arguments;
     const started = performance.now();
     window.__benchHandler.postMessage(JSON.stringify({ cmd: 'api_fetch', args: { onEvent: { __sfChannel: 5000 },
       request: { id: 5000, method: 'GET', url: base + '/echo', headers: [] } } }))
       .then(() => done({ ms: performance.now() - started, ...window.__unread }));
     setTimeout(() => done({ ms: null, ...window.__unread }), 30000);`,
    [base],
  );
  console.log(`streams with a head: ${during.head}; ended by the proxy: ${during.error}; ` +
    `a GET meanwhile: ${during.ms === null ? 'no answer in 30 s' : `${during.ms.toFixed(0)} ms`}`);

  await wd(session.url, 'POST', `/session/${session.id}/refresh`, {});
  await sample(appPid, 'after the reload ended them');
});
