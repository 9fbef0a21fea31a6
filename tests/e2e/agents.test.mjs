// The agent commands through the real window's bridge, with the stand-ins of the agent tools'
// programs first on the program's PATH.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { bridge, makeHome, openApp, opened, useDisplay } from './harness.mjs';
import { required } from './environment.mjs';

const agentTool = path.join(required('SF_SOURCE_DIR'), 'tests/standin/agents/agent-tool');

useDisplay();

describe('the agent commands', { timeout: 300_000 }, () => {
  let driver;
  let home;

  before(async () => {
    home = await makeHome();
    for (const name of ['claude', 'code', 'codex']) fs.symlinkSync(agentTool, path.join(home, 'bin', name));
    driver = await openApp(home);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  const states = async () => {
    const reply = await bridge(driver, 'agents_list');
    assert.ok('ok' in reply, JSON.stringify(reply));
    return reply.ok;
  };

  it('agents_list answers the six rows in order', async () => {
    const rows = await states();
    assert.deepEqual(
      rows.map((row) => Object.keys(row)),
      Array(6).fill(['agent', 'name', 'state', 'how']),
    );
    assert.deepEqual(
      rows.map((row) => [row.agent, row.name, row.state, row.how]),
      [
        ['claude-code', 'Claude Code', 'found', 'claude mcp add'],
        ['claude-desktop', 'Claude Desktop', 'not-found', 'claude_desktop_config.json'],
        ['cursor', 'Cursor', 'not-found', "Cursor's install link"],
        ['vs-code', 'VS Code', 'found', 'code --add-mcp'],
        ['codex', 'Codex', 'found', 'codex mcp add'],
        ['chatgpt', 'ChatGPT', 'needs-remote', 'needs a public MCP endpoint'],
      ],
    );
  });

  it('agent_connect registers, and agents_list reads it back', async () => {
    assert.deepEqual(await bridge(driver, 'agent_connect', { id: 'claude-code' }), {
      ok: { state: 'connected', open: null, restart: false },
    });
    assert.deepEqual(await bridge(driver, 'agent_connect', { id: 'claude-desktop' }), {
      ok: { state: 'connected', open: null, restart: true },
    });
    const rows = await states();
    assert.deepEqual(rows.slice(0, 2).map((row) => row.state), ['connected', 'connected']);
    const config = JSON.parse(fs.readFileSync(path.join(home, '.config/Claude/claude_desktop_config.json'), 'utf8'));
    assert.deepEqual(config.mcpServers.sallowfen, { command: `${home}/.local/bin/sallowfen`, args: ['mcp'] });
  });

  it("agent_connect opens Cursor's install link and hands it to the page", async () => {
    const reply = await bridge(driver, 'agent_connect', { id: 'cursor' });
    assert.equal(reply.ok.state, 'not-found');
    assert.match(reply.ok.open, /^cursor:\/\/anysphere\.cursor-deeplink\/mcp\/install\?name=sallowfen&config=/);
    assert.equal(opened(home), `${reply.ok.open}\n`);
  });

  it('agent_disconnect answers the state afterwards, and refuses what is no agent', async () => {
    assert.deepEqual(await bridge(driver, 'agent_disconnect', { id: 'claude-desktop' }), { ok: 'found' });
    assert.deepEqual(await bridge(driver, 'agent_disconnect', { id: 'chatgpt' }), { ok: 'needs-remote' });
    assert.deepEqual(await bridge(driver, 'agent_disconnect', { id: 'Codex' }), { err: 'unknown agent' });
    assert.deepEqual(await bridge(driver, 'agent_connect', { id: 'chatgpt' }), {
      err: "ChatGPT reaches only a public HTTPS MCP server; this machine's sallowfen is on loopback",
    });
    const invalid = await bridge(driver, 'agent_connect', { id: 3 });
    assert.match(invalid.err, /^invalid args `id` for command `agent_connect`/);
  });
});
