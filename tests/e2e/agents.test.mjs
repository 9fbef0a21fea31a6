// The agent commands through the real window's bridge, with the stand-ins of the agent tools'
// programs first on the program's PATH.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, afterEach, before, describe, it } from 'node:test';
import { bridge, eventually, exitStatus, makeHome, openApp, opened, processAlive, useDisplay } from './harness.mjs';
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

// An agent tool that hangs, in the add or in the removal before it (a table of the two): the next
// call of its agent answers once it has waited its while, with its own text; the calls that a page
// queued behind the hung one run nothing once that page has reloaded, and the new page's call
// succeeds once the tool goes on; when the window closes, no tool process the program started is left.
describe('an agent tool that hangs', { timeout: 600_000 }, () => {
  let driver;
  let home;
  const calls = () => {
    const file = path.join(home, '.agent-standins/calls.jsonl');
    if (!fs.existsSync(file)) return [];
    return fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
  };
  const setModes = (modes) => {
    fs.mkdirSync(path.join(home, '.agent-standins'), { recursive: true });
    fs.writeFileSync(path.join(home, '.agent-standins/modes.json'), JSON.stringify(modes));
  };
  // Sends a command without waiting for its answer.
  const post = (cmd, args) =>
    driver.executeScript(
      `window.webkit.messageHandlers.sf.postMessage(JSON.stringify({ cmd: arguments[0], args: arguments[1] }))
         .catch(() => {});`,
      cmd,
      args,
    );

  afterEach(async () => {
    await driver?.quit().catch(() => {});
    driver = null;
    // What a failed test left hanging.
    for (const { pid } of calls()) if (processAlive(pid)) process.kill(pid, 'SIGKILL');
  });

  for (const verb of ['add', 'remove']) {
    it(`when it hangs in "mcp ${verb}"`, async () => {
      home = await makeHome();
      for (const name of ['claude', 'code', 'codex']) fs.symlinkSync(agentTool, path.join(home, 'bin', name));
      driver = await openApp(home);
      const hangsNow = (count) => {
        const now = calls();
        return now.length > count && now.at(-1).argv[2] === verb ? true : undefined;
      };

      const release = path.join(home, 'release');
      setModes({ [`claude ${verb}`]: { until: release } });
      await post('agent_connect', { id: 'claude-code' });
      await eventually(`claude mcp ${verb} to run`, () => hangsNow(0));
      assert.deepEqual(await bridge(driver, 'agent_disconnect', { id: 'claude-code' }), {
        err: 'an earlier connect or undo of Claude Code is still running',
      });

      for (let k = 0; k < 5; k += 1) await post('agent_connect', { id: 'claude-code' });
      await driver.navigate().refresh();
      fs.writeFileSync(release, '');
      const config = path.join(home, '.claude.json');
      await eventually('the hung connect to end', () =>
        fs.existsSync(config) && JSON.parse(fs.readFileSync(config, 'utf8')).mcpServers?.sallowfen ? true : undefined,
      );
      assert.deepEqual(await bridge(driver, 'agent_disconnect', { id: 'claude-code' }), { ok: 'found' });
      assert.deepEqual(
        calls().map((call) => call.argv.slice(0, 3).join(' ')),
        ['claude mcp remove', 'claude mcp add', 'claude mcp remove'],
        "the old page's waiting connects ran nothing",
      );

      setModes({ [`claude ${verb}`]: { until: path.join(home, 'never') } });
      await post('agent_connect', { id: 'claude-code' });
      await eventually(`claude mcp ${verb} to run again`, () => hangsNow(3));
      await driver.close();
      driver = null;
      assert.equal(await eventually('the program to end', () => exitStatus(home)), 'exit 0');
      const left = calls().filter(({ pid }) => processAlive(pid));
      assert.deepEqual(left, [], 'tool processes left after the exit');
    });
  }
});
