// The agents page and the machine page in the real window, with the stand-ins of the agent tools'
// programs first on the program's PATH and the stand-in service's doctor report chosen by its
// switches. The clipboard is read back from the X display, as another program pasting would.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import {
  bridge,
  clipboardText,
  eventually,
  makeHome,
  openApp,
  opened,
  resizeWindow,
  screenshot,
  setSwitches,
  tabsShown,
  texts,
  useDisplay,
} from './harness.mjs';
import { required } from './environment.mjs';

const agentTool = path.join(required('SF_SOURCE_DIR'), 'tests/standin/agents/agent-tool');

useDisplay();

let driver;
let home;
let openedAt;

const until = (what, probe, ms = 30_000) =>
  eventually(what, probe, ms).catch(async (e) => {
    await screenshot(driver, `failed-${what.replace(/\W+/g, '-')}`).catch(() => {});
    throw e;
  });

async function showPage(label) {
  await driver.findElement(By.xpath(`//button[@role="tab" and normalize-space()="${label}"]`)).click();
}

// Leaves the page and comes back, so that it loads everything again.
async function reopen(label) {
  await showPage(label === 'Agents' ? 'This machine' : 'Agents');
  await showPage(label);
}

function setModes(modes) {
  const dir = path.join(home, '.agent-standins');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'modes.json'), JSON.stringify(modes));
}

// Holds back the page's commands named in `window.__sfHeld.cmds` until the test lets them go,
// notes each command whose answer came, and records the page's unhandled rejections.
const watchPage = `
  if (window.__sfHeld) return;
  const held = (window.__sfHeld = { cmds: [], release: [], answered: [], rejections: [] });
  window.addEventListener('unhandledrejection', (event) => held.rejections.push(String(event.reason?.stack ?? event.reason)));
  // The engine may drop and remake the handler's wrapper object (and the wrapping with it) unless
  // something holds on to it.
  const handler = (window.__sfHandler = window.webkit.messageHandlers.sf);
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (text) => {
    const { cmd } = JSON.parse(text);
    const send = () => post(text).then((reply) => { held.answered.push(cmd); return reply; });
    if (!held.cmds.includes(cmd)) return send();
    return new Promise((resolve) => held.release.push(() => resolve(send())));
  };`;

const toolCalls = () => {
  const file = path.join(home, '.agent-standins/calls.jsonl');
  if (!fs.existsSync(file)) return [];
  return fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((line) => JSON.parse(line).argv);
};

describe('the agents and machine pages', { timeout: 600_000 }, () => {
  before(async () => {
    home = await makeHome();
    for (const name of ['claude', 'code', 'codex']) fs.symlinkSync(agentTool, path.join(home, 'bin', name));
    openedAt = Date.now();
    driver = await openApp(home);
    await tabsShown(driver);
    await driver.executeScript(watchPage);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  describe('the agents page', { timeout: 400_000 }, () => {
    // Each item of the connect list: [name, meta line, the right-hand texts, whether its button is enabled].
    const items = () =>
      driver.executeScript(`return [...document.querySelectorAll('.sf-connect__item')].map((item) => {
        const button = item.querySelector('button');
        return [item.querySelector('.sf-connect__name').textContent, item.querySelector('.sf-connect__meta').textContent,
          item.lastElementChild.textContent.trim().replace(/\\s+/g, ' '), !button.disabled];
      })`);
    const itemsAre = (what, expected) =>
      until(what, async () => {
        const found = await items();
        return JSON.stringify(found) === JSON.stringify(expected) ? found : undefined;
      });
    const banner = () =>
      driver.executeScript(`const b = document.querySelector('.sf-banner');
        if (!b) return null;
        const kind = b.classList.contains('sf-banner--sleeping') ? 'ok' : b.classList.contains('sf-banner--danger') ? 'danger' : '';
        return [kind, b.textContent.trim()];`);
    const bannerIs = (what, expected) =>
      until(what, async () => {
        const found = await banner();
        return JSON.stringify(found) === JSON.stringify(expected) ? found : undefined;
      });
    const rowButton = (name) =>
      driver.findElement(By.xpath(`//li[contains(@class, "sf-connect__item")][.//*[normalize-space()="${name}"]]//button`));
    // The connect list's buttons by the names assistive technology gives them.
    const buttonNames = async () =>
      Promise.all((await driver.findElements(By.css('.sf-connect__item button'))).map((b) => b.getAccessibleName()));

    const initial = [
      ['Claude Code', 'found · not connected · claude mcp add', 'connect', true],
      ['Claude Desktop', 'not detected · claude_desktop_config.json', 'connect', false],
      ['Cursor', "not detected · Cursor's install link", 'connect', false],
      ['VS Code', 'found · not connected · code --add-mcp', 'connect', true],
      ['Codex', 'found · not connected · codex mcp add', 'connect', true],
    ];

    it('lists the agents but ChatGPT with their state words, the add-to links and the MCP settings', async () => {
      await showPage('Agents');
      await itemsAre('the connect list', initial);
      const links = await driver.executeScript(`return [...document.querySelectorAll('.sf-agent__target')].map((a) =>
        [a.getAttribute('href'), a.dataset.agent, a.textContent.trim()])`);
      assert.deepEqual(links, [
        ['#claude-code', 'claude-code', 'add toClaude'],
        ['#cursor', 'cursor', 'add toCursor'],
        ['#vs-code', 'vs-code', 'add toVS Code'],
        ['#codex', 'codex', 'add toCodex'],
      ]);
      const settings = await until('the settings', async () => (await texts(driver, '.wrap pre'))[0] || undefined);
      const expected = { mcpServers: { sallowfen: { command: `${home}/.local/bin/sallowfen`, args: ['mcp'] } } };
      assert.equal(settings, JSON.stringify(expected, null, 2));
      const launch = await bridge(driver, 'mcp_server');
      assert.deepEqual(launch.ok.env, [], 'the native launch has no env, so the settings have none');
      assert.equal(await banner(), null);
      assert.deepEqual(await buttonNames(), [
        'Connect Claude Code', 'Connect Claude Desktop', 'Connect Cursor', 'Connect VS Code', 'Connect Codex',
      ]);
      await screenshot(driver, 'agents-page');
      await driver.executeScript(`document.querySelector('.wrap pre').scrollIntoView({ block: 'end' })`);
      await screenshot(driver, 'agents-settings');
    });

    it('connects Claude Code through its row and undoes it, keeping the banner', async () => {
      setModes({ 'claude add': { delay: 1.5 } });
      await rowButton('Claude Code').click();
      const busy = await until('the busy row', async () => {
        const found = await items();
        return found[0][2] === 'connecting…' ? found : undefined;
      });
      assert.equal(busy[0][3], false, "the busy row's button is disabled");
      const connected = 'Claude Code is connected. Ask it: make a Sallowfen sandbox and run uname -a in it.';
      await bannerIs('the connect banner', ['ok', connected]);
      const connectedRows = [
        ['Claude Code', 'MCP server · sallowfen · claude mcp add', 'connected undo', true],
        ...initial.slice(1),
      ];
      await itemsAre('Claude Code connected', connectedRows);
      assert.equal(await driver.executeScript(`return document.querySelector('.sf-connect__state').dataset.s`), 'on');
      assert.deepEqual((await buttonNames()).slice(0, 2), ['Undo Claude Code', 'Connect Claude Desktop']);
      await screenshot(driver, 'agents-connected');

      await rowButton('Claude Code').click();
      await itemsAre('Claude Code back to found', initial);
      assert.deepEqual(await banner(), ['ok', connected], 'a successful undo says nothing of its own');
      const claudeCalls = toolCalls().filter((argv) => argv[0] === 'claude').map((argv) => argv.slice(0, 3).join(' '));
      assert.deepEqual(claudeCalls.slice(-2), ['claude mcp add', 'claude mcp remove']);
      setModes({});
    });

    it('runs one agent at a time: a second connect waits for the first', async () => {
      setModes({ 'codex add': { delay: 2 }, 'code --add-mcp': { delay: 1 } });
      const before = toolCalls().length;
      await rowButton('Codex').click();
      await rowButton('VS Code').click();
      const samples = [];
      await until('both connected', async () => {
        const found = await items();
        const calls = toolCalls().slice(before).map((argv) => argv.slice(0, 2).join(' '));
        samples.push({ busy: found.filter((item) => item[2] === 'connecting…').map((item) => item[0]), calls });
        return found[3][2] === 'connected undo' && found[4][2] === 'connected undo' ? found : undefined;
      });
      for (const { busy, calls } of samples) {
        assert.ok(busy.length <= 1, `one busy agent at a time: ${busy}`);
        if (busy[0] === 'Codex') assert.ok(!calls.includes('code --add-mcp'), 'VS Code waits while Codex connects');
      }
      assert.ok(samples.some(({ busy }) => busy[0] === 'Codex'));
      assert.ok(samples.some(({ busy }) => busy[0] === 'VS Code'));
      await bannerIs('the last connect banner', [
        'ok',
        'VS Code is connected. Ask it: make a Sallowfen sandbox and run uname -a in it.',
      ]);
      setModes({});
    });

    it('shows a refusal, and what the add-to link of an agent not detected answers', async () => {
      setModes({ 'codex remove': { skip: true, exit: 1, stdout: '', stderr: 'codex: the config is locked' } });
      await rowButton('Codex').click();
      const refusal = await until('the refusal', async () => {
        const found = await banner();
        return found?.[0] === 'danger' ? found[1] : undefined;
      });
      const direct = await bridge(driver, 'agent_disconnect', { id: 'codex' });
      assert.equal(refusal, direct.err);
      assert.match(refusal, /codex mcp failed: codex: the config is locked$/);
      await screenshot(driver, 'agents-refused');
      setModes({});

      await driver.findElement(By.css('.sf-agent__target[data-agent="cursor"]')).click();
      await bannerIs('the install dialog banner', ['ok', 'Cursor opened its install dialog; confirm it there.']);
      assert.match(opened(home), /^cursor:\/\/anysphere\.cursor-deeplink\/mcp\/install\?name=sallowfen&config=/);
      assert.match(await driver.getCurrentUrl(), /^[^#]*$/, 'the link does not navigate');
    });

    it("shows the opener's failure in its banner, and the page keeps within the window", async () => {
      // Without a browser the opener fails; what it says, naming the whole link, is not read.
      const opener = path.join(home, 'bin/xdg-open');
      const kept = fs.readFileSync(opener);
      fs.writeFileSync(opener, `#!/bin/sh\nprintf "xdg-open: no method available for opening '%s'\\n" "$1" >&2\nexit 3\n`);
      try {
        await driver.findElement(By.css('.sf-agent__target[data-agent="cursor"]')).click();
        const said = await until('the opener failure', async () => {
          const found = await banner();
          return found?.[0] === 'danger' ? found[1] : undefined;
        });
        // The opener's words stay unread: it runs with null streams, which what it starts keeps.
        assert.match(said, /xdg-open failed \(exit code: 3\)$/);
        const layout = await driver.executeScript(`
          const wrap = document.querySelector('.wrap');
          const page = wrap.closest('.page');
          const right = (element) => element.getBoundingClientRect().right;
          return {
            scrolls: [page.scrollWidth > page.clientWidth, document.documentElement.scrollWidth > window.innerWidth],
            column: wrap.getBoundingClientRect().width <= 760,
            past: [...wrap.querySelectorAll('.sf-banner, .sf-connect, .settings, button')]
              .filter((element) => right(element) > right(wrap) + 0.5 || element.scrollWidth > element.clientWidth)
              .map((element) => element.getAttribute('aria-label') ?? element.className),
          };`);
        assert.deepEqual(layout, { scrolls: [false, false], column: true, past: [] });
        await screenshot(driver, 'agents-long-error');
        await driver.executeScript(`document.querySelector('.wrap .settings').scrollIntoView({ block: 'end' })`);
        await screenshot(driver, 'agents-long-error-settings');
      } finally {
        fs.writeFileSync(opener, kept);
      }
    });

    it('copies the prompt, and where the clipboard is refused selects the text to copy by hand', async () => {
      const copyButton = (label) => driver.findElement(By.css(`button[aria-label="${label}"]`));
      const buttonState = (label) =>
        driver.executeScript(`const b = document.querySelector('button[aria-label="' + arguments[0] + '"]');
          return [b.querySelector('span').textContent, b.hasAttribute('data-copied'), b.dataset.copyBound]`, label);

      await copyButton('Copy the prompt for your agent').click();
      const labelIs = (label, text, ms) =>
        until(`${label}: ${text}`, async () => ((await buttonState(label))[0] === text ? true : undefined), ms);
      await labelIs('Copy the prompt for your agent', 'copied');
      assert.deepEqual(await buttonState('Copy the prompt for your agent'), ['copied', true, '1']);
      const text = await clipboardText();
      const lines = text.split('\n');
      assert.equal(lines.length, 6);
      assert.equal(lines[0], 'Install Sallowfen on this machine and connect yourself to it.');
      assert.ok(!text.endsWith('\n'));
      // How long "copied" stays is the copy module's unit test, on a fake clock: a busy machine
      // cannot stretch it there. Here the label only has to come back.
      await until('the label back', async () =>
        JSON.stringify(await buttonState('Copy the prompt for your agent')) === '["copy prompt",false,"1"]' ? true : undefined,
      10_000);

      await copyButton('Copy the MCP server settings').click();
      await labelIs('Copy the MCP server settings', 'copied');
      assert.equal(await clipboardText(), (await texts(driver, '.wrap pre'))[0]);

      await driver.executeScript(`Object.defineProperty(navigator, 'clipboard', {
        value: { writeText: () => Promise.reject(new DOMException('refused', 'NotAllowedError')) } })`);
      const cases = [
        ['Copy the install line', 'copy', 'curl -fsSL https://get.sallowfen.dev | sh'],
        ['Copy the prompt for your agent', 'copy prompt', 'Install Sallowfen and set it up for me'],
        ['Copy the MCP server settings', 'copy', ''],
      ];
      for (const [label, resting, selected] of cases) {
        await driver.executeScript('window.getSelection().removeAllRanges()');
        await labelIs(label, resting, 3000);
        await copyButton(label).click();
        await labelIs(label, 'copy by hand');
        assert.equal(await driver.executeScript('return window.getSelection().toString()'), selected, label);
        assert.equal((await buttonState(label))[1], false);
        if (label === 'Copy the install line') await screenshot(driver, 'agents-copy-by-hand');
      }
    });
    it('binds nothing once the page is left before its first answers come', async () => {
      await driver.executeScript(`window.__sfHeld.cmds.push('agents_list')`);
      await reopen('Agents');
      await until('the held agent list', async () =>
        (await driver.executeScript('return window.__sfHeld.release.length')) === 1 ? true : undefined,
      );
      await showPage('Sandboxes');
      await until('the agents page gone', async () => ((await texts(driver, '.sf-connect')).length === 0 ? true : undefined));
      const answered = await driver.executeScript('return window.__sfHeld.answered.length');
      await driver.executeScript('window.__sfHeld.cmds.length = 0; window.__sfHeld.release.splice(0).forEach((go) => go())');
      // The page goes on after the list came: it asks for the settings, and their answer ends it.
      await until('the settings answered', async () =>
        (await driver.executeScript('return window.__sfHeld.answered.slice(arguments[0])', answered)).includes('mcp_server')
          ? true
          : undefined,
      );
      assert.deepEqual(await driver.executeScript('return window.__sfHeld.rejections'), []);
      await showPage('Agents');
      const copy = await until('the copy buttons bound', async () => {
        const bound = await driver.executeScript(
          `return [...document.querySelectorAll('[data-copy-text]')].map((b) => b.dataset.copyBound ?? '')`,
        );
        return bound.length === 3 && bound.every((b) => b === '1') ? bound : undefined;
      });
      assert.equal(copy.length, 3);
    });
  });

  describe('the machine page', { timeout: 300_000 }, () => {
    const shown = () =>
      driver.executeScript(`return {
        rows: [...document.querySelectorAll('.sf-table tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent.trim())),
        heads: [...document.querySelectorAll('.sf-table th')].map((th) => th.textContent),
        pre: document.querySelector('.wrap pre')?.textContent ?? null,
        alert: document.querySelector('[role="alert"]')?.textContent.trim().replace(/\\s+/g, ' ') ?? null,
      }`);
    // Shows the page afresh with the doctor answering `switches`, and yields what it shows once the
    // report (or the failure) is there.
    async function machineWith(switches) {
      setSwitches(home, switches);
      await reopen('This machine');
      return until('the doctor report', async () => {
        const found = await shown();
        return found.rows.length > 0 || found.pre !== null || found.alert !== null ? found : undefined;
      });
    }

    it('says where sallowfen runs and how long this launch took', async () => {
      await showPage('This machine');
      const line = await until('the where line', async () => (await texts(driver, '.column-head .muted'))[0] || undefined);
      const match = line.match(/^sallowfen runs on this Linux machine as your own user\. Ready in (\d+\.\d) s this launch\.$/);
      assert.ok(match, line);
      const seconds = Number(match[1]);
      assert.ok(seconds > 0 && seconds * 1000 <= Date.now() - openedAt, `${seconds} s`);
    });

    it('shows the stand-in report as a table of tiers', async () => {
      const { rows, heads } = await machineWith(null);
      assert.deepEqual(heads, ['tier', 'state', 'because', 'to turn it on']);
      assert.deepEqual(rows.map((row) => row[0]), ['host', 'netns', 'microvm']);
      assert.deepEqual(rows[0], ['host', 'on', 'sandboxes run as your processes, each in its own folder and session', '']);
      assert.deepEqual(rows[2].slice(0, 2), ['microvm', 'off']);
      assert.equal(
        await driver.executeScript(`return document.querySelector('.sf-table .sf-badge').className.includes('sf-badge--running')`),
        true,
      );
      await screenshot(driver, 'machine-page');
    });

    it('reads each shape of the report by its fallbacks', async () => {
      const cases = [
        {
          what: 'a list of tiers, one without a name, one neither on nor off',
          report: { tiers: [
            { name: 'host', on: true, reason: 'always', action: '' },
            { available: false, evidence: 'no namespaces', enable: 'sudo sallowfen up' },
            { name: 'gpu', on: 'maybe', because: 'not looked at' },
          ] },
          rows: [['host', 'on', 'always', ''], ['', 'off', 'no namespaces', 'sudo sallowfen up'], ['gpu', 'unknown', 'not looked at', '']],
        },
        {
          what: 'capabilities when there are no tiers',
          report: { version: '0.2.5', capabilities: { terminal: { enabled: true, evidence: 'ptys open' }, kvm: { on: 1, available: false } } },
          rows: [['terminal', 'on', 'ptys open', ''], ['kvm', 'off', '', '']],
        },
        {
          what: 'a list of capabilities',
          report: { capabilities: [{ name: 'python3', available: true, evidence: '/usr/bin/python3' }] },
          rows: [['python3', 'on', '/usr/bin/python3', '']],
        },
      ];
      for (const { what, report, rows } of cases) {
        const found = await machineWith({ doctor_json: report });
        assert.deepEqual(found.rows, rows, what);
        assert.equal(found.pre, null, what);
      }
      await screenshot(driver, 'machine-fallbacks');
    });

    it('shows a report without tiers whole, and a doctor that prints text as the failure', async () => {
      for (const report of [{ tiers: 'none' }, [], { version: '0.2.5', machine: { os: 'linux', arch: 'x86_64' } }]) {
        const found = await machineWith({ doctor_json: report });
        assert.deepEqual(found.rows, []);
        assert.equal(found.pre, JSON.stringify(report, null, 2));
      }
      await screenshot(driver, 'machine-whole-report');

      const failed = await machineWith({ doctor_text: true });
      assert.match(failed.alert, /^sallowfen doctor did not answer\. sallowfen doctor --json printed no JSON: /);
      assert.deepEqual(failed.rows, []);
      assert.equal(failed.pre, null);
      const direct = await bridge(driver, 'host_doctor');
      assert.equal(failed.alert, `sallowfen doctor did not answer. ${direct.err.trim().replace(/\s+/g, ' ')}`);
      await screenshot(driver, 'machine-doctor-failed');
      setSwitches(home, null);
    });
  });
});

describe('the agents page with a long HOME at the least width', { timeout: 400_000 }, () => {
  let driver;

  before(async () => {
    // The MCP settings name the service's tool by its path under HOME, one long unbroken line.
    const home = await makeHome({ length: 395 });
    driver = await openApp(home);
    await tabsShown(driver);
    await resizeWindow(driver, 960, 600);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  it('scrolls the long line inside the settings block, keeping the page and its buttons within the window', async () => {
    await driver.findElement(By.xpath('//button[@role="tab" and normalize-space()="Agents"]')).click();
    await eventually('the settings and the connect list', async () => {
      const [settings] = await texts(driver, '.wrap pre');
      return settings?.includes('/.local/bin/sallowfen') && (await texts(driver, '.sf-connect__item')).length === 5
        ? true
        : undefined;
    });
    const layout = await driver.executeScript(`
      const page = document.querySelector('.page');
      const pre = document.querySelector('.wrap pre');
      const within = (element) => {
        const box = element.getBoundingClientRect();
        return box.left >= 0 && box.right <= innerWidth;
      };
      return {
        wider: [document.documentElement.scrollWidth > innerWidth, page.scrollWidth > page.clientWidth],
        column: document.querySelector('.wrap').getBoundingClientRect().width <= 760,
        preScrolls: pre.scrollWidth > pre.clientWidth && ['auto', 'scroll'].includes(getComputedStyle(pre).overflowX),
        preWithin: within(pre),
        buttonsOut: [...document.querySelectorAll('.wrap button, .wrap a')].filter((e) => !within(e))
          .map((e) => e.getAttribute('aria-label') ?? e.textContent.trim()),
      };`);
    assert.deepEqual(layout, { wider: [false, false], column: true, preScrolls: true, preWithin: true, buttonsOut: [] });
    await screenshot(driver, 'agents-long-home-960');
    await driver.executeScript(`document.querySelector('.wrap .settings').scrollIntoView({ block: 'end' })`);
    await screenshot(driver, 'agents-long-home-960-settings');
  });
});
