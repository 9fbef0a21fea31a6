// What the sandbox detail pane costs, in the real window against the stand-in service.
//
// 1. Terminal throughput: the sandbox's shell prints 32 MiB of random bytes in base64
//    (`head -c 32M /dev/urandom | base64`, then a marker line) into the page's terminal; the MiB/s
//    are the bytes the page gave the emulator over the time from the command to the marker being
//    in the emulator's buffer (so parsed). Beside it, in the same run, a plain WebSocket client
//    (terminal_socket_client.py) reads the same command's output from a terminal of its own and
//    decodes it. SF_BENCH_ROUNDS (default 2) rounds of both, alternating.
// 2. Memory under the live streams: the stand-in's metrics and events come 60 times as fast as
//    its default heartbeat (one sample and one event every 1/30 s), so that two minutes
//    (SF_BENCH_SECONDS, default 120) hold one hour of both while the Live and Events tabs take
//    turns every 5 s (each stream then runs half of the time at twice the hour's pace). The PSS of
//    the program and its WebKit processes after the first 10 s against the end, and the largest
//    table and chart the page held.
// It prints; it never fails on a number. Run through bench/detail_bench.sh BUILD.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { sleep } from '../tests/e2e/environment.mjs';
import { asyncScript as exec, benchWindow, eventually, programPss, sandboxesPage, wd } from './window.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.env.SF_BENCH_ROUNDS || 2);
const seconds = Number(process.env.SF_BENCH_SECONDS || 120);
const command = 'head -c 32M /dev/urandom | base64; echo __EN""D__';
const marker = '__END__';
const mib = (n) => n / 1048576;

const run1 = (session, text, args = []) =>
  wd(session.url, 'POST', `/session/${session.id}/execute/sync`, { script: text, args });

// One pass of the command through the page's terminal: {bytes, seconds} or {failed: status}.
const pageRound = (session) =>
  exec(
    session,
    `const [command, marker, done] = arguments;
     const body = document.querySelector('.xt');
     const term = body.terminal;
     term.clear();
     let bytes = 0;
     let writes = 0;
     const write = term.write;
     term.write = (data, callback) => {
       bytes += data.length;
       writes += 1;
       return write.call(term, data, callback);
     };
     const started = performance.now();
     term.input(command + '\\r');
     const timer = setInterval(() => {
       const status = document.querySelector('.sf-term__end .status').textContent;
       const buffer = term.buffer.active;
       const at = buffer.baseY + buffer.cursorY;
       let seen = false;
       for (let y = Math.max(0, at - 3); y <= at; y += 1) seen ||= buffer.getLine(y)?.translateToString(true) === marker;
       if (!seen && status === 'pty') return;
       clearInterval(timer);
       term.write = write;
       done(seen ? { bytes, writes, seconds: (performance.now() - started) / 1000 } : { failed: status });
     }, 5);`,
    [command, marker],
  );

const pssMib = (appPid) => {
  const { program, engine } = programPss(appPid);
  return { program: program / 1024, engine: engine / 1024, total: (program + engine) / 1024 };
};

benchWindow('detail_bench', async (open) => {
  const run = await open();
  const { home, session, appPid } = run;
  await wd(session.url, 'POST', `/session/${session.id}/timeouts`, { script: 600_000 });
  await sandboxesPage(run);
  const { url, key } = JSON.parse(fs.readFileSync(path.join(home, '.config/sallowfen/client.json'), 'utf8'));
  const base = url.replace(/\/+$/, '');
  const created = await fetch(`${base}/v1/sandboxes`, {
    method: 'POST',
    headers: { authorization: `Bearer ${key}`, 'content-type': 'application/json' },
    body: JSON.stringify({ name: 'bench' }),
  }).then((r) => r.json());
  await eventually('the terminal', async () =>
    (await run1(session, 'return document.querySelector(".sf-term__end .status")?.textContent')) === 'pty'
      ? true
      : undefined, 60_000);

  const page = [];
  const socket = [];
  for (let i = 0; i < rounds; i += 1) {
    const seen = await pageRound(session);
    if (seen.failed) throw new Error(`the page's terminal ended with "${seen.failed}"`);
    page.push(seen);
    socket.push(JSON.parse(execFileSync('/usr/bin/python3',
      [path.join(here, 'terminal_socket_client.py'), base, key, created.id, command, marker]).toString()));
  }
  const rate = (r) => mib(r.bytes) / r.seconds;
  for (let i = 0; i < rounds; i += 1) {
    console.log(`round ${i + 1}: page terminal ${rate(page[i]).toFixed(1)} MiB/s (${mib(page[i].bytes).toFixed(1)} MiB in ` +
      `${page[i].seconds.toFixed(2)} s, ${page[i].writes} frames), plain WebSocket client ${rate(socket[i]).toFixed(1)} MiB/s ` +
      `(${mib(socket[i].bytes).toFixed(1)} MiB in ${socket[i].seconds.toFixed(2)} s), ratio ${(rate(page[i]) / rate(socket[i])).toFixed(2)} (goal: >= 0.3)`);
  }

  const switches = path.join(home, '.sallowfen-standin');
  fs.mkdirSync(switches, { recursive: true });
  fs.writeFileSync(path.join(switches, 'switches.json'), JSON.stringify({ heartbeat: 1 / 30, event_every: 1 / 30 }));
  const openTab = (label) =>
    run1(session, `[...document.querySelectorAll('[aria-label="Sandbox views"] button')]
      .find((b) => b.textContent.trim().startsWith(arguments[0])).click()`, [label]);
  const held = () =>
    run1(session, `return { rows: document.querySelectorAll('.pane tbody tr').length,
      points: Math.max(0, ...[...document.querySelectorAll('.pane .plot')].map((p) => Number(p.dataset.points))) }`);
  let most = { rows: 0, points: 0 };
  let first = null;
  const samples = [];
  const t0 = Date.now();
  for (let tick = 0; Date.now() - t0 < seconds * 1000; tick += 1) {
    if (tick % 5 === 0) await openTab(tick % 10 === 0 ? 'Live' : 'Events');
    await sleep(1000 - ((Date.now() - t0) % 1000));
    const h = await held();
    most = { rows: Math.max(most.rows, h.rows), points: Math.max(most.points, h.points) };
    samples.push(pssMib(appPid));
    if (first === null && Date.now() - t0 >= 10_000) first = samples.at(-1);
  }
  const last = samples.at(-1);
  const max = Math.max(...samples.map((s) => s.total));
  console.log(`memory after 10 s: ${first.total.toFixed(1)} MiB PSS (program ${first.program.toFixed(1)}, WebKit ${first.engine.toFixed(1)})`);
  console.log(`memory after ${seconds} s: ${last.total.toFixed(1)} MiB PSS (program ${last.program.toFixed(1)}, WebKit ${last.engine.toFixed(1)}), ` +
    `growth ${(((last.total - first.total) / first.total) * 100).toFixed(1)} % (goal: <= 10 %), max ${max.toFixed(1)} MiB`);
  console.log(`PSS every 10 s: ${samples.filter((_, i) => i % 10 === 9).map((s) => s.total.toFixed(0)).join(' ')} MiB`);
  console.log(`largest events table: ${most.rows} rows; largest chart: ${most.points} points`);
});
