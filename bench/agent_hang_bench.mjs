// What one agent tool's hung or held call costs the calls of that agent, in the real window, with
// the stand-in of the agent tools' programs (tests/standin/agents/agent-tool) first on the program's
// PATH. With SF_BENCH_BASELINE naming another build's program (its tests/e2e/sf_desktop_e2e), every
// part runs on that program and then on this build's, in the same run, and both are printed.
//
// 1. A tool that hangs on `claude mcp add`: a connect of Claude Code is posted and hangs; then the
//    time until an undo of Claude Code answers (or none within SF_BENCH_WAIT_SECONDS, 30), and what;
//    then the tool is let go and a further undo is timed with what it answered.
// 2. Another program holds the lock of Claude Desktop's configuration folder (flock): the page posts
//    13 connects of Claude Desktop at once; the time until each of them answers (or none within
//    SF_BENCH_LOCK_SECONDS, 120), the slowest, and what they answered.
// 3. A tool that hangs on `claude mcp add` when the window closes: the tool processes the program
//    started that are still there once the program has ended.
// Run through bench/desktop_bench.sh BUILD agent_hang_bench.mjs.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { required, sleep } from '../tests/e2e/environment.mjs';
import { alive, benchWindow, eventually, stopPid, track, wd } from './window.mjs';

const baseline = process.env.SF_BENCH_BASELINE;
const programs = baseline ? [['baseline', baseline], ['this build', undefined]] : [['this build', undefined]];
const waitSeconds = Number(process.env.SF_BENCH_WAIT_SECONDS || 30);
const lockSeconds = Number(process.env.SF_BENCH_LOCK_SECONDS || 120);
const agentTool = path.join(required('SF_SOURCE_DIR'), 'tests/standin/agents/agent-tool');

const calls = (home) => {
  const file = path.join(home, '.agent-standins/calls.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
};
const setModes = (home, modes) => {
  fs.mkdirSync(path.join(home, '.agent-standins'), { recursive: true });
  fs.writeFileSync(path.join(home, '.agent-standins/modes.json'), JSON.stringify(modes));
};

async function openWithTools(open, binary) {
  const run = await open({}, binary);
  for (const name of ['claude', 'code', 'codex']) fs.symlinkSync(agentTool, path.join(run.home, 'bin', name));
  return run;
}

// Posts each of `commands` ([cmd, args]) at once; for each, the ms until it answered and the answer,
// or null for one that had not answered after `limitMs`. The page keeps the answers, which are read
// every 100 ms: one script waiting for all of them could outlast the WebDriver request.
async function timed(run, commands, limitMs) {
  await run.js(
    `const commands = ${JSON.stringify(commands)};
     const t0 = performance.now();
     const out = (window.__timed = commands.map(() => null));
     commands.forEach(([cmd, args], k) => {
       window.webkit.messageHandlers.sf.postMessage(JSON.stringify({ cmd, args })).then((text) => {
         out[k] = { ms: Math.round(performance.now() - t0), answer: text };
       });
     });`,
  );
  const deadline = Date.now() + limitMs;
  for (;;) {
    const out = await run.js('return window.__timed;');
    if (out.every(Boolean) || Date.now() > deadline) return out;
    await sleep(100);
  }
}

// Posts a command without waiting for its answer.
const post = (run, cmd, args) =>
  run.js(`window.webkit.messageHandlers.sf.postMessage(JSON.stringify(${JSON.stringify({ cmd, args })})).catch(() => {});`);

const shown = (result, limitMs) => (result ? `${result.ms} ms, ${result.answer}` : `no answer in ${limitMs / 1000} s`);

async function hungTool(open, name, binary) {
  const run = await openWithTools(open, binary);
  const release = path.join(run.home, 'release');
  setModes(run.home, { 'claude add': { until: release } });
  await post(run, 'agent_connect', { id: 'claude-code' });
  await eventually('claude mcp add to hang', () => (calls(run.home).at(-1)?.argv[2] === 'add' ? true : undefined), 60_000);
  const [next] = await timed(run, [['agent_disconnect', { id: 'claude-code' }]], waitSeconds * 1000);
  fs.writeFileSync(release, '');
  const [later] = await timed(run, [['agent_disconnect', { id: 'claude-code' }]], 60_000);
  console.log(`${name}: a tool hung on "mcp add": the next undo: ${shown(next, waitSeconds * 1000)}`);
  console.log(`${name}:   once the tool is let go, a later undo: ${shown(later, 60_000)}`);
}

async function heldLock(open, name, binary) {
  const run = await openWithTools(open, binary);
  const folder = path.join(run.home, '.config/Claude');
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'claude_desktop_config.json'), '{\n  "mcpServers": {}\n}\n');
  const holder = track(spawn('flock', ['-o', folder, 'cat'], { stdio: ['pipe', 'ignore', 'ignore'] }), 'flock');
  await sleep(500);
  const connects = Array(13).fill(['agent_connect', { id: 'claude-desktop' }]);
  const answers = await timed(run, connects, lockSeconds * 1000);
  holder.stdin.end();
  const answered = answers.filter(Boolean);
  const slowest = answered.reduce((most, a) => (a.ms > most.ms ? a : most), answered[0]);
  console.log(`${name}: 13 connects of Claude Desktop behind a held lock: ${answered.length} answered; the slowest: ` +
    `${slowest ? `the ${answers.indexOf(slowest) + 1}. at ${slowest.ms} ms` : 'none'}`);
  console.log(`${name}:   each, in the order posted (ms): ` +
    answers.map((a) => (a ? String(a.ms) : `none in ${lockSeconds} s`)).join(', '));
  const said = new Map();
  for (const a of answered) said.set(a.answer, (said.get(a.answer) ?? 0) + 1);
  for (const [text, count] of said) console.log(`${name}:   ${count} answered ${text}`);
}

async function toolsAtExit(open, name, binary) {
  const run = await openWithTools(open, binary);
  setModes(run.home, { 'claude add': { until: path.join(run.home, 'never') } });
  await post(run, 'agent_connect', { id: 'claude-code' });
  await eventually('claude mcp add to hang', () => (calls(run.home).at(-1)?.argv[2] === 'add' ? true : undefined), 60_000);
  await wd(run.session.url, 'DELETE', `/session/${run.session.id}/window`).catch(() => {});
  await eventually('the program to end', () => (alive(run.appPid) ? undefined : true), 60_000);
  const left = calls(run.home).filter(({ pid }) => alive(pid));
  console.log(`${name}: tool processes left after the exit: ${left.length}` +
    (left.length ? ` (${left.map((c) => c.argv.slice(0, 3).join(' ')).join(', ')})` : ''));
  for (const { pid } of left) await stopPid(pid);
}

benchWindow('agent_hang_bench', async (open) => {
  for (const part of [hungTool, heldLock, toolsAtExit]) {
    for (const [name, binary] of programs) await part(open, name, binary);
  }
});
