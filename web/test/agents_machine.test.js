import { mock, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { compile } from 'svelte/compiler';
import { render } from 'svelte/server';
import { installNative } from './native_double.js';
import {
  addToTargets,
  agentActions,
  agentPrompt,
  installLine,
  listedRows,
  mcpSettingsText,
  rowButton,
  stateWords,
} from '../src/lib/agents.js';
import { readyText, tierBadge, tierRows, whereText } from '../src/lib/machine.js';
import { iconPath } from '../src/lib/icons.js';
import { bindCopyButtons } from '../src/lib/copy.js';

const native = installNative();
const web = path.dirname(path.dirname(fileURLToPath(import.meta.url)));

const row = (agent, name, state, how = 'how') => ({ agent, name, state, how });
const rows = [
  row('claude-code', 'Claude Code', 'found'),
  row('claude-desktop', 'Claude Desktop', 'found'),
  row('cursor', 'Cursor', 'not-found'),
  row('vs-code', 'VS Code', 'found'),
  row('codex', 'Codex', 'connected'),
  row('chatgpt', 'ChatGPT', 'needs-remote'),
];

// Answers the next invocation of `cmd` with `answer`, or rejects it with `refusal`.
async function answer(cmd, reply, refusal) {
  const call = await native.next(cmd);
  if (refusal === undefined) call.resolve(reply);
  else call.reject(refusal);
  return call;
}

test('the agent prompt is six lines around the install line, with no final line feed', () => {
  const lines = agentPrompt.split('\n');
  assert.equal(lines.length, 6);
  assert.ok(!agentPrompt.endsWith('\n'));
  assert.match(installLine, /^curl -fsSL https:\/\/[^/\s]+ \| sh$/);
  assert.equal(lines[1], `Run \`${installLine}\` as my ordinary user, never with sudo.`);
  assert.match(lines[4], /^For anything else, follow https:\/\/[^/\s]+\/llms\.txt\.$/);
});

test('each state has its words; ChatGPT is never in the connect list nor an add-to target', () => {
  assert.deepEqual(
    ['connected', 'found', 'not-found', 'needs-remote', 'toString', undefined].map(stateWords),
    ['MCP server · sallowfen', 'found · not connected', 'not detected', 'needs a public MCP endpoint', '', ''],
  );
  assert.deepEqual(listedRows(rows).map((r) => r.agent), ['claude-code', 'claude-desktop', 'cursor', 'vs-code', 'codex']);
  assert.deepEqual(addToTargets.map((t) => t.id), ['claude-code', 'cursor', 'vs-code', 'codex']);
});

test("each row's button shows its word and is named with the agent it acts on", () => {
  const cases = [
    [row('claude-code', 'Claude Code', 'found'), false, { word: 'connect', label: 'Connect Claude Code' }],
    [row('claude-code', 'Claude Code', 'found'), true, { word: 'connecting…', label: 'Connecting Claude Code…' }],
    [row('cursor', 'Cursor', 'not-found'), false, { word: 'connect', label: 'Connect Cursor' }],
    [row('codex', 'Codex', 'connected'), false, { word: 'undo', label: 'Undo Codex' }],
    [row('codex', 'Codex', 'connected'), true, { word: 'undo', label: 'Undo Codex' }],
    [row('vs-code', '', 'found'), false, { word: 'connect', label: 'Connect vs-code' }],
  ];
  for (const [given, busy, expected] of cases) {
    const shown = rowButton(given, busy);
    assert.deepEqual(shown, expected, `${given.agent} ${given.state} ${busy}`);
    // Speech input finds a button by the word it sees on it.
    assert.ok(shown.label.toLowerCase().startsWith(shown.word.replace('…', '')), shown.label);
  }
});

test('the MCP settings carry "env" only when the launch has some', () => {
  const native = { command: '/home/u/.local/bin/sallowfen', args: ['mcp'], env: [] };
  assert.equal(
    mcpSettingsText(native),
    '{\n  "mcpServers": {\n    "sallowfen": {\n      "command": "/home/u/.local/bin/sallowfen",\n      "args": [\n        "mcp"\n      ]\n    }\n  }\n}',
  );
  const lima = { command: '/l/limactl', args: ['shell'], env: [['LIMA_HOME', '/l/home'], ['B', '2']] };
  assert.deepEqual(JSON.parse(mcpSettingsText(lima)).mcpServers.sallowfen.env, { LIMA_HOME: '/l/home', B: '2' });
  assert.deepEqual(Object.keys(JSON.parse(mcpSettingsText(lima)).mcpServers.sallowfen), ['command', 'args', 'env']);
});

test('a connect names the agent by its row and says what the outcome asks; rows reload every time', async () => {
  const cases = [
    ['cursor', { state: 'not-found', open: 'cursor://x', restart: false }, undefined,
      { ok: true, text: 'Cursor opened its install dialog; confirm it there.' }],
    ['claude-desktop', { state: 'connected', open: null, restart: true }, undefined,
      { ok: true, text: 'Claude Desktop is connected. Restart it to pick up sallowfen.' }],
    ['claude-code', { state: 'connected', open: null, restart: false }, undefined,
      { ok: true, text: 'Claude Code is connected. Ask it: make a Sallowfen sandbox and run uname -a in it.' }],
    ['made-up', { state: 'connected', open: null, restart: false }, undefined,
      { ok: true, text: 'made-up is connected. Ask it: make a Sallowfen sandbox and run uname -a in it.' }],
    ['chatgpt', null, "ChatGPT reaches only a public HTTPS MCP server; this machine's sallowfen is on loopback",
      { ok: false, text: "ChatGPT reaches only a public HTTPS MCP server; this machine's sallowfen is on loopback" }],
  ];
  for (const [id, outcome, refusal, banner] of cases) {
    const view = { rows, busy: '', banner: { ok: true, text: 'earlier' } };
    const done = agentActions(view).connect(id);
    const call = await answer('agent_connect', outcome, refusal);
    assert.deepEqual(call.args, { id });
    const fresh = rows.map((r) => ({ ...r, state: 'connected' }));
    await answer('agents_list', fresh);
    await done;
    assert.deepEqual(view.banner, banner, id);
    assert.deepEqual(view.rows, fresh);
    assert.equal(view.busy, '');
  }
});

test('an undo keeps the banner unless it fails, and the rows stay when their reload fails', async () => {
  const view = { rows, busy: '', banner: { ok: true, text: 'Codex is connected.' } };
  const actions = agentActions(view);
  let done = actions.undo('codex');
  assert.equal(view.busy, '');
  await answer('agent_disconnect', 'found');
  assert.equal(view.busy, 'codex');
  await answer('agents_list', null, 'detection failed');
  await done;
  assert.deepEqual(view.banner, { ok: true, text: 'Codex is connected.' });
  assert.equal(view.rows, rows);

  done = actions.undo('codex');
  await answer('agent_disconnect', null, 'codex failed (exit code 1): no such server');
  await answer('agents_list', rows);
  await done;
  assert.deepEqual(view.banner, { ok: false, text: 'codex failed (exit code 1): no such server' });
});

test('actions run one at a time in the order asked; asking again for a waiting agent adds nothing', async () => {
  const view = { rows, busy: '', banner: null };
  const actions = agentActions(view);
  const before = native.calls.length;
  actions.connect('claude-code');
  actions.connect('vs-code');
  actions.connect('claude-code');
  const last = actions.undo('vs-code');
  const first = await native.next('agent_connect');
  assert.equal(view.busy, 'claude-code');
  assert.deepEqual(native.calls.slice(before).map((c) => c.cmd), ['agent_connect'], 'the second waits');
  first.resolve({ state: 'connected', open: null, restart: false });
  await answer('agents_list', rows);
  const second = await native.next('agent_connect');
  assert.deepEqual(second.args, { id: 'vs-code' });
  assert.equal(view.busy, 'vs-code');
  second.resolve({ state: 'connected', open: null, restart: false });
  await answer('agents_list', rows);
  await last;
  assert.deepEqual(
    native.calls.slice(before).map((c) => `${c.cmd} ${c.args.id ?? ''}`.trim()),
    ['agent_connect claude-code', 'agents_list', 'agent_connect vs-code', 'agents_list'],
  );
  assert.equal(view.busy, '');
});

test('tier rows read each field by its known names, from a list or an object', () => {
  const cases = [
    [{ tiers: { host: { on: true, reason: 'runs', action: '' } } }, [{ name: 'host', on: true, why: 'runs', action: '' }]],
    [{ tiers: [{ name: 'netns', available: false, evidence: 'no', enable: 'be root' }, { on: 'yes', enabled: true }] },
      [{ name: 'netns', on: false, why: 'no', action: 'be root' }, { name: '', on: true, why: '', action: '' }]],
    [{ capabilities: { kvm: { on: 'maybe', available: false, because: 'absent' } } },
      [{ name: 'kvm', on: false, why: 'absent', action: '' }]],
    [{ capabilities: { tty: null, gpu: { reason: 3, action: { run: 'x' } } } },
      [{ name: 'tty', on: undefined, why: '', action: '' }, { name: 'gpu', on: undefined, why: '3', action: '{"run":"x"}' }]],
    [{ tiers: [7, null] }, [{ name: '', on: undefined, why: '', action: '' }, { name: '', on: undefined, why: '', action: '' }]],
    [{ tiers: { a: { on: true } }, capabilities: { b: { on: false } } }, [{ name: 'a', on: true, why: '', action: '' }]],
    [{ tiers: 'all of them' }, []],
    [{ version: '0.2.5' }, []],
    [[{ name: 'x' }], []],
    [null, []],
  ];
  for (const [report, expected] of cases) assert.deepEqual(tierRows(report), expected, JSON.stringify(report));
  assert.deepEqual([true, false, undefined].map((on) => tierBadge(on).text), ['on', 'off', 'unknown']);
});

test('the machine page says where sallowfen runs and how long the start took', () => {
  assert.equal(whereText('native'), 'sallowfen runs on this Linux machine as your own user.');
  assert.equal(whereText('lima'), 'sallowfen runs in a Linux VM the app made with Lima.');
  for (const layer of ['wsl', undefined, 'toString']) {
    assert.equal(whereText(layer), 'sallowfen runs in the app\u2019s own WSL2 distribution.');
  }
  assert.equal(readyText(12345), 'Ready in 12.3 s this launch.');
  assert.equal(readyText(0), 'Ready in 0.0 s this launch.');
});

// A copy button as the binder sees it: a data-copy-text, a span label, attributes, clicks.
function fakeButton(text, label) {
  const span = { textContent: label };
  const attributes = new Set();
  const listeners = [];
  return {
    dataset: { copyText: text },
    span,
    parentElement: null,
    querySelector: (css) => (css === 'span' ? span : null),
    setAttribute: (name) => attributes.add(name),
    removeAttribute: (name) => attributes.delete(name),
    copied: () => attributes.has('data-copied'),
    addEventListener: (type, listener) => listeners.push(listener),
    click: () => listeners.forEach((listener) => listener()),
  };
}

test('a copy button is bound once, and a second click within the moment never leaves "copied" behind', async () => {
  mock.timers.enable({ apis: ['setTimeout'] });
  const written = [];
  let refuse = false;
  globalThis.navigator = {
    clipboard: { writeText: async (text) => (refuse ? Promise.reject(new Error('refused')) : written.push(text)) },
  };
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  try {
    const button = fakeButton('the text', 'copy');
    bindCopyButtons({ querySelectorAll: () => [button] });
    bindCopyButtons({ querySelectorAll: () => [button] });
    assert.equal(button.dataset.copyBound, '1');
    button.click();
    await settle();
    assert.deepEqual(written, ['the text'], 'one handler');
    assert.deepEqual([button.span.textContent, button.copied()], ['copied', true]);
    mock.timers.tick(1000);
    button.click();
    await settle();
    assert.deepEqual([button.span.textContent, button.copied()], ['copied', true]);
    mock.timers.tick(1999);
    assert.equal(button.span.textContent, 'copied', 'the second click counts its own 2000 ms');
    mock.timers.tick(1);
    assert.deepEqual([button.span.textContent, button.copied()], ['copy', false]);

    refuse = true;
    button.click();
    await settle();
    assert.deepEqual([button.span.textContent, button.copied()], ['copy by hand', false]);
    mock.timers.tick(2000);
    assert.equal(button.span.textContent, 'copy');
  } finally {
    mock.timers.reset();
    delete globalThis.navigator;
  }
});

// The icon component compiled for the server beside the page's packages, which it imports.
async function pixelIcon() {
  const source = path.join(web, 'src/components/PixelIcon.svelte');
  const { js } = compile(fs.readFileSync(source, 'utf8'), { generate: 'server', filename: source });
  const code = js.code.replace("'../lib/icons.js'", `'${pathToFileURL(path.join(web, 'src/lib/icons.js'))}'`);
  const out = path.join(web, 'node_modules/.cache/sf-page-test/PixelIcon.js');
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out, code);
  return (await import(pathToFileURL(out))).default;
}

test('each icon renders a 12 by 12 SVG of one path in the text colour; an unknown name renders nothing', async () => {
  const PixelIcon = await pixelIcon();
  const names = ['new', 'snapshot', 'start', 'stop', 'sleep', 'wake', 'rest', 'link', 'plug', 'copy'];
  for (const name of names) {
    const html = render(PixelIcon, { props: { name } }).body;
    const svg = html.match(/<svg[^>]*>/)[0];
    for (const attribute of ['class="sf-icon"', 'width="12"', 'height="12"', 'viewBox="0 0 12 12"',
      'shape-rendering="crispEdges"', 'aria-hidden="true"']) {
      assert.ok(svg.includes(attribute), `${name}: ${attribute} in ${svg}`);
    }
    const paths = [...html.matchAll(/<path d="([^"]*)" fill="currentColor"/g)];
    assert.equal(paths.length, 1, name);
    assert.equal(paths[0][1], iconPath(name));
    assert.ok(paths[0][1].length > 0, name);
  }
  assert.equal(new Set(names.map(iconPath)).size, names.length, 'ten different drawings');
  for (const name of ['nope', 'constructor', '', undefined]) {
    assert.doesNotMatch(render(PixelIcon, { props: { name } }).body, /<svg/, String(name));
  }
});
