// Where the keyboard goes in the real window, against the stand-in service: a sandbox's shell gets
// only keys the user typed for it, the focus never falls to nothing after the user's own action,
// the page's keys that the design system promises, nothing moves under the pointer, and long names.
//
// Whether a shell got a key is read from the shell itself: each marker line creates a file in the
// sandbox's folder, and after it the test clicks in the terminal shown, types a line of its own and
// waits for its answer, so anything typed before has been run by then.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { By, Key } from 'selenium-webdriver';
import { required } from './environment.mjs';
import {
  displayName,
  eventually,
  focusRing,
  makeHome,
  openApp,
  resizeWindow,
  screenshot,
  serviceCaller,
  sleep,
  shellShown,
  tabsShown,
  terminalText as shownTerminalText,
  texts,
  useDisplay,
} from './harness.mjs';

useDisplay();

// Real input on the test's display, as a keyboard and a mouse would give it (see x11_window.py).
const x11 = (...args) =>
  promisify(execFile)('/usr/bin/python3', [fileURLToPath(new URL('x11_window.py', import.meta.url)), ...args], {
    env: { ...process.env, DISPLAY: displayName() },
  });

describe('the keyboard in the window', { timeout: 900_000 }, () => {
  let driver;
  let home;
  let api;
  let markers = 0;

  const until = (what, probe, ms = 60_000) =>
    eventually(what, probe, ms).catch(async (e) => {
      await screenshot(driver, `failed-keyboard-${what.replace(/\W+/g, '-')}`).catch(() => {});
      throw e;
    });
  const listed = async () => (await api('GET', '/v1/sandboxes')).sandboxes;
  const folderOf = (id) => path.join(home, '.local/share/sallowfen-standin/sandboxes', id);
  const rowNames = () => texts(driver, '.rows .item b');
  const row = (name) => driver.findElement(By.xpath(`//div[contains(@class, "rows")]//button[.//b[text()="${name}"]]`));
  const paneName = async () => (await texts(driver, '.detail .dh h2'))[0];
  // Where the keyboard is: in a terminal, a dialog, on nothing, or elsewhere on the page.
  const focused = () =>
    driver.executeScript(`const a = document.activeElement;
      return { text: a.getAttribute('aria-label') || a.name || a.textContent.trim().slice(0, 40),
        where: a.closest('dialog') ? 'dialog' : a.closest('.sf-term') ? 'terminal' : a === document.body || a === null ? 'nothing' : 'page',
        shown: a.getClientRects().length > 0 };`);
  async function press(key, ...modifiers) {
    const keys = driver.actions();
    for (const modifier of modifiers) keys.keyDown(modifier);
    keys.sendKeys(key);
    for (const modifier of [...modifiers].reverse()) keys.keyUp(modifier);
    await keys.perform();
  }
  // The shown pane's terminal, once its shell is there.
  const terminalReady = (name) => until(`the shell of ${name}`, async () => ((await shellShown(driver)) === name ? true : undefined));
  const terminalText = () => shownTerminalText(driver);
  const selectRow = async (name) => {
    await until(`the row ${name}`, async () => ((await rowNames()).includes(name) ? true : undefined));
    await row(name).click();
    await terminalReady(name);
  };
  // The user clicks in the terminal shown and runs a line of their own: what reached the shell
  // before has run once its answer shows.
  async function settleShell() {
    await driver.findElement(By.css('.detail .xt')).click();
    const n = (markers += 1);
    await driver.actions().sendKeys(`echo settled-${n}-$((6*7))`, Key.ENTER).perform();
    await until('the shell to answer', async () => ((await terminalText()).includes(`\nsettled-${n}-42`) ? true : undefined));
  }
  // A marker line: typed with Enter, it leaves its file in whichever sandbox's shell ran it.
  const marker = () => `mark-${(markers += 1)}`;
  async function typeMarker(name) {
    await driver.actions().sendKeys(`touch ${name}`, Key.ENTER).perform();
  }
  async function noShellGot(name, what) {
    await settleShell();
    assert.ok(!(await terminalText()).includes(name), `${what}: the shown shell got "${name}"`);
    for (const view of await listed()) assert.ok(!fs.existsSync(path.join(folderOf(view.id), name)), `${what}: ${view.name} ran "${name}"`);
  }
  async function emptyService() {
    for (const view of await listed()) await api('DELETE', `/v1/sandboxes/${view.id}`);
    await until('the empty list', async () => ((await rowNames()).length === 0 ? true : undefined));
  }
  const reload = async () => {
    await driver.executeScript('location.reload()');
    await tabsShown(driver);
  };
  async function openDialogByKeyboard() {
    await driver.executeScript(`[...document.querySelectorAll('.head button')].find((b) => b.textContent.trim() === 'New').focus()`);
    await press(Key.ENTER);
    await until('the dialog', async () => ((await driver.findElements(By.css('form.sf-dialog'))).length > 0 ? true : undefined));
  }

  before(async () => {
    home = await makeHome();
    for (const tool of ['claude', 'code', 'codex']) {
      fs.symlinkSync(path.join(required('SF_SOURCE_DIR'), 'tests/standin/agents/agent-tool'), path.join(home, 'bin', tool));
    }
    driver = await openApp(home);
    await tabsShown(driver);
    api = serviceCaller(home);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  it('lets no background event put the keys into a shell the user never chose', async () => {
    // Each row sets the scene, lets the user type where the row says, and makes the event happen:
    // then the page shows some sandbox's shell, and the user types a marker line with Enter.
    const rows = {
      'the selected sandbox deleted elsewhere while the user types in its terminal': async () => {
        await api('POST', '/v1/sandboxes', { name: 'next-a' });
        const gone = await api('POST', '/v1/sandboxes', { name: 'gone-a' });
        await selectRow('gone-a');
        await driver.actions().sendKeys('echo typing').perform();
        await api('DELETE', `/v1/sandboxes/${gone.id}`);
        return 'next-a';
      },
      "the delete confirmation open, its sandbox deleted elsewhere": async () => {
        await api('POST', '/v1/sandboxes', { name: 'next-b' });
        const gone = await api('POST', '/v1/sandboxes', { name: 'gone-b' });
        await selectRow('gone-b');
        await driver.findElement(By.xpath('//div[contains(@class, "top")]/button[normalize-space()="Delete"]')).click();
        await until('the confirmation', async () => ((await driver.findElements(By.css('dialog .sf-dialog'))).length > 0 ? true : undefined));
        await api('DELETE', `/v1/sandboxes/${gone.id}`);
        return 'next-b';
      },
      'the user deletes the sandbox by keyboard': async () => {
        await api('POST', '/v1/sandboxes', { name: 'next-c' });
        await api('POST', '/v1/sandboxes', { name: 'gone-c' });
        await selectRow('gone-c');
        await driver.executeScript(`[...document.querySelectorAll('.dh .top button')].find((b) => b.textContent.trim() === 'Delete').focus()`);
        await press(Key.ENTER);
        await until('the confirmation', async () => ((await focused()).where === 'dialog' ? true : undefined));
        await press(Key.TAB);
        assert.equal((await focused()).text, 'Delete');
        await press(Key.ENTER);
        await until('the next pane', async () => ((await paneName()) === 'next-c' ? true : undefined));
        return 'next-c';
      },
      'the page loads again while the user types in the filter': async () => {
        await api('POST', '/v1/sandboxes', { name: 'next-d' });
        await driver.findElement(By.css('input[type="search"]')).click();
        await driver.actions().sendKeys('next').perform();
        await reload();
        return 'next-d';
      },
      'the page loads again while the user types in the new-sandbox dialog': async () => {
        await api('POST', '/v1/sandboxes', { name: 'next-e' });
        await openDialogByKeyboard();
        await driver.actions().sendKeys('typed-name').perform();
        await reload();
        return 'next-e';
      },
      'the page loads, nothing clicked': async () => {
        await api('POST', '/v1/sandboxes', { name: 'next-f' });
        await reload();
        return 'next-f';
      },
      "the empty list's New sandbox button has the focus, a sandbox is made elsewhere": async () => {
        await emptyService();
        await driver.executeScript(`document.querySelector('.sf-empty button').focus()`);
        await api('POST', '/v1/sandboxes', { name: 'next-g' });
        return 'next-g';
      },
    };
    for (const [what, scene] of Object.entries(rows)) {
      const shown = await scene();
      await terminalReady(shown);
      const name = marker();
      await typeMarker(name);
      const where = await focused();
      assert.notEqual(where.where, 'terminal', `${what}: the terminal took the keyboard`);
      if (!what.includes('page loads')) assert.equal(where.where === 'nothing' || !where.shown, false, `${what}: the focus fell to nothing`);
      await noShellGot(name, what);
    }
  });

  it('gives a shell the keys typed right after the click that chose it, whole', async () => {
    await api('POST', '/v1/sandboxes', { name: 'quick-a' });
    await api('POST', '/v1/sandboxes', { name: 'quick-b' });
    for (const [n, name] of ['quick-a', 'quick-b', 'quick-a'].entries()) {
      await until(`the row ${name}`, async () => ((await rowNames()).includes(name) ? true : undefined));
      // A commented-out line first: a lost first character would run it.
      await driver
        .actions()
        .click(await row(name))
        .sendKeys(`#echo UNCOMMENTED-${n}`, Key.ENTER, `echo QUICK-${n}-$((1+1))-TYPE`, Key.ENTER)
        .perform();
      await terminalReady(name);
      await until(`the quick line in ${name}`, async () => ((await terminalText()).includes(`QUICK-${n}-2-TYPE`) ? true : undefined));
      const lines = (await terminalText()).split('\n').map((line) => line.trimEnd());
      assert.ok(!lines.includes(`UNCOMMENTED-${n}`), `${n}: the commented-out line ran`);
      assert.ok(lines.some((line) => line.endsWith(`#echo UNCOMMENTED-${n}`)), `${n}: the first line whole`);
      assert.equal((await focused()).where, 'terminal');
    }
  });

  const rectOf = (script) => driver.executeScript(`const r = ${script}.getBoundingClientRect(); return [Math.round(r.x + 20), Math.round(r.y + 10)];`);
  const rowPath = (name) => `document.evaluate('//div[contains(@class, "rows")]//button[.//b[text()="${name}"]]', document, null, 9, null).singleNodeValue`;
  // The first key the user types keeps the page busy for a while, so the engine holds the next
  // keys back (it hands a key over once the page has taken the one before) while it hands the
  // click over as soon as the page is free. Whether the click gets ahead of keys is the engine's
  // doing: an attempt where it did not shows nothing, and the next keeps the page busy longer.
  async function watchDelivery() {
    await driver.executeScript(`if (window.__sfSeenKeys) return;
      window.__sfSeenKeys = [];
      // On the window, beside the page's own watcher, which keeps a late key from everything below it.
      for (const type of ['keydown', 'mousedown', 'click'])
        window.addEventListener(type, (e) => window.__sfSeenKeys.push([type, e.key ?? '', Math.round(e.timeStamp), Math.round(performance.now())]), true);
      window.addEventListener('keydown', () => {
        const end = performance.now() + (window.__sfBusyFor ?? 0);
        window.__sfBusyFor = 0;
        while (performance.now() < end);
      }, true);`);
  }
  const busyOnNextKey = (ms) => driver.executeScript('window.__sfSeenKeys = []; window.__sfBusyFor = arguments[0];', ms);
  // Types `line` and Return with real input into the focused terminal, then clicks at `where` at
  // once; answers whether the engine handed the click over before some of the keys.
  async function typeThenClick(line, where, attempt) {
    await busyOnNextKey(3000 * attempt);
    const keys = [...line].map((c) => (c === ' ' ? 'space' : c === '-' ? 'minus' : c));
    await x11('keys-then-click', 'Sallowfen', String(where[0]), String(where[1]), ...keys, 'Return');
    await until('the keys delivered', async () => {
      const seen = await driver.executeScript('return window.__sfSeenKeys');
      return seen.filter(([type, key]) => type === 'keydown' && key === 'Enter').length > 0 ? seen : undefined;
    });
    const seen = await driver.executeScript('return window.__sfSeenKeys');
    const click = seen.find(([type]) => type === 'click');
    const overtaken = seen.filter(([type, , , at]) => type === 'keydown' && at > click[3]);
    console.log(`attempt ${attempt}: events as delivered (type, key, made at, delivered at): ${JSON.stringify(seen)}`);
    // Keys delivered after the click still carry the time they were made: before it.
    assert.ok(overtaken.every(([, , made]) => made < click[2]), 'a key delivered late carries the time it was made');
    return overtaken.length > 0;
  }
  // What each sandbox's folder holds, by sandbox name.
  const folders = async () =>
    Object.fromEntries((await listed()).map((view) => [view.name, fs.existsSync(folderOf(view.id)) ? fs.readdirSync(folderOf(view.id)).sort() : []]));
  async function focusTerminalByHand(name) {
    const inTerminal = await rectOf(`document.querySelector('.detail .xt')`);
    await x11('click', 'Sallowfen', String(inTerminal[0]), String(inTerminal[1]));
    await until('the terminal focused', async () => ((await focused()).where === 'terminal' ? true : undefined));
    assert.equal(await paneName(), name);
  }

  // Runs every row of a table even after one fails, so that a run says how each row went, and
  // puts the page back between rows: no dialog open, the filter empty.
  async function eachRow(table, rows, run) {
    const failed = [];
    for (const [n, row] of rows.entries()) {
      try {
        await run(row, n);
        console.log(`${table}: "${row[0]}": held`);
      } catch (e) {
        failed.push(`${row[0]}: ${e.message}`);
        console.log(`${table}: "${row[0]}": failed: ${e.message}`);
      }
      for (let i = 0; i < 3 && (await driver.findElements(By.css('dialog[open]'))).length > 0; i += 1) await press(Key.ESCAPE);
      await driver.executeScript(`const filter = document.querySelector('input[type="search"]');
        if (filter.value !== '') { filter.value = ''; filter.dispatchEvent(new Event('input', { bubbles: true })); }`);
    }
    assert.deepEqual(failed, [], `${table}: rows failed`);
  }

  it('keys typed for a shell, then a click elsewhere: the line runs whole in its own shell or not at all, never where the click went', async () => {
    await watchDelivery();
    // Each row: where the click lands, and whether the shell the line was typed in stays open.
    const rows = [
      ['New', `[...document.querySelectorAll('.head button')].find((b) => b.textContent.trim() === 'New')`, true],
      ['the filter', `document.querySelector('input[type="search"]')`, true],
      ["another sandbox's row", null, false],
    ];
    await eachRow('keys typed for a shell, then a click elsewhere', rows, async ([what, target, stays], n) => {
      for (let attempt = 1; ; attempt += 1) {
        const a = `typed-a${n}-${attempt}`;
        const b = `typed-b${n}-${attempt}`;
        await api('POST', '/v1/sandboxes', { name: b });
        await api('POST', '/v1/sandboxes', { name: a });
        await selectRow(a);
        await focusTerminalByHand(a);
        const before = await folders();
        const name = `${marker()}-whole`;
        const overtaken = await typeThenClick(`touch ${name}`, await rectOf(target ?? rowPath(b)), attempt);
        if (stays) await until(`the line run in ${a}`, async () => ((await folders())[a].includes(name) ? true : undefined));
        const after = await folders();
        assert.deepEqual(Object.keys(after).sort(), Object.keys(before).sort(), `${what}: a sandbox was made`);
        for (const [box, files] of Object.entries(after)) {
          const added = files.filter((file) => !before[box].includes(file));
          const allowed = box === a ? [name] : [];
          assert.ok(added.every((file) => allowed.includes(file)), `${what}: ${box} ran ${JSON.stringify(added)}`);
        }
        assert.equal(await driver.executeScript(`return document.querySelector('input[type="search"]').value`), '', `${what}: the filter got keys`);
        await screenshot(driver, `keyboard-typed-then-click-${n + 1}`);
        const dialogs = await driver.findElements(By.css('form.sf-dialog input[name="name"]'));
        if (dialogs.length > 0) {
          assert.ok(!(await dialogs[0].getAttribute('value')).includes(name.slice(-4)), `${what}: the name got keys`);
          await press(Key.ESCAPE);
        }
        if (!stays) {
          await terminalReady(b);
          await settleShell();
          assert.ok(!(await terminalText()).includes(name), `${what}: ${b}'s shell got the line`);
        }
        if (overtaken) break;
        assert.ok(attempt < 4, `${what}: the click never got ahead of the keys, so this row showed nothing`);
      }
    });
  });

  it('a claim starts at the press: keys rolled in before the release reach the chosen shell whole', async () => {
    await api('POST', '/v1/sandboxes', { name: 'roll-a' });
    await api('POST', '/v1/sandboxes', { name: 'roll-b' });
    await api('POST', '/v1/sandboxes', { name: 'roll-c' });
    // Each row: the sandbox chosen, and the press and release of that choice with an x pressed in
    // between; the rest of the line follows at once. With its x the line names no command: lost,
    // the shell would print the sum.
    const rows = [
      ['Space on the row, x down before Space is up', 'roll-b', async (actions, target) => {
        await driver.executeScript('arguments[0].focus()', target);
        return actions.keyDown(Key.SPACE).keyDown('x').keyUp(Key.SPACE).keyUp('x');
      }],
      ['the mouse button held on the row while x is pressed', 'roll-c', async (actions, target) =>
        actions.move({ origin: target }).press().keyDown('x').keyUp('x').release()],
    ];
    await selectRow('roll-a');
    await eachRow('rolled keys', rows, async ([what, name, roll], n) => {
      const actions = await roll(driver.actions(), await row(name));
      await actions.sendKeys(`echo ROLL-${n}-$((2+3))`, Key.ENTER).perform();
      await terminalReady(name);
      await until(`${what}: the line shown`, async () => ((await terminalText()).includes(`xecho ROLL-${n}-$((2+3))`) ? true : undefined));
      await settleShell();
      const lines = (await terminalText()).split('\n').map((line) => line.trimEnd());
      assert.ok(!lines.includes(`ROLL-${n}-5`), `${what}: the line lost its x`);
      await screenshot(driver, `keyboard-rolled-${n + 1}`);
    });
  });

  it('a Terminal tab that can open nothing claims nothing: a sandbox started later keeps its shell from the keys', async () => {
    const made = await api('POST', '/v1/sandboxes', { name: 'late-start' });
    await selectRow('late-start');
    await api('POST', `/v1/sandboxes/${made.id}/stop`);
    await until('the pane says stopped', async () => ((await texts(driver, '.pane .muted'))[0]?.includes('stopped') ? true : undefined));
    await driver.findElement(By.xpath('//button[@role="tab" and normalize-space()="Events"]')).click();
    await driver.findElement(By.xpath('//button[@role="tab" and normalize-space()="Terminal"]')).click();
    const name = marker();
    await typeMarker(name);
    await api('POST', `/v1/sandboxes/${made.id}/start`);
    await terminalReady('late-start');
    assert.notEqual((await focused()).where, 'terminal', 'the shell took the keyboard');
    await noShellGot(name, 'started later');
  });

  it("after a creation, the next line typed goes to the new sandbox's shell, and makes nothing", async () => {
    // Each row: how the user creates the sandbox.
    const rows = [
      ['Enter in the name field', (actions, n) => actions.sendKeys(`fresh-${n}`, Key.ENTER)],
      ['a click on Create', async (actions, n) =>
        actions.sendKeys(`fresh-${n}`).click(await driver.findElement(By.xpath('//button[normalize-space()="Create"]')))],
    ];
    await eachRow('after a creation', rows, async ([what, create], n) => {
      const before = (await listed()).length;
      await driver.findElement(By.xpath('//div[contains(@class, "head")]//button[normalize-space()="New"]')).click();
      await until('the dialog', async () => ((await driver.findElements(By.css('form.sf-dialog input'))).length > 0 ? true : undefined));
      const name = marker();
      const actions = await create(driver.actions(), n);
      await actions.sendKeys('cd project', Key.ENTER, `touch ${name}`, Key.ENTER).perform();
      await terminalReady(`fresh-${n}`);
      const fresh = (await listed()).find((view) => view.name === `fresh-${n}`);
      await until(`${what}: the line run in fresh-${n}`, async () => (fs.existsSync(path.join(folderOf(fresh.id), name)) ? true : undefined));
      assert.equal((await listed()).length, before + 1, `${what}: another sandbox was made`);
      assert.equal((await focused()).where, 'terminal', what);
      assert.ok((await terminalText()).includes('cd project'), `${what}: the shell got the first line`);
      await screenshot(driver, `keyboard-after-creation-${n + 1}`);
    });
  });

  // Puts the keyboard on the element `selector` finds (its `text`, when given) as the keyboard
  // would: the engine shows the focus of a keyboard user only.
  async function reachByKeyboard(selector, text = null) {
    await driver.executeScript(
      `[...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.trim() === arguments[1]).focus()`,
      selector,
      text,
    );
    await press(Key.TAB);
    await press(Key.TAB, Key.SHIFT);
  }

  // The focused element shows the design system's focus outline, wherever the focus went.
  async function focusShows(what) {
    const where = await focused();
    assert.notEqual(where.where, 'nothing', `${what}: the focus fell to nothing`);
    assert.ok(where.shown, `${what}: the focus is on something not shown (${where.text})`);
    await ringShows(what);
  }

  // The focus ring as the window paints it, whole round what has the focus.
  async function ringShows(what) {
    const { gaps, text } = await focusRing(driver);
    if (gaps.length > 0) await screenshot(driver, `failed-keyboard-ring-${what.replace(/\W+/g, '-')}`);
    assert.deepEqual(gaps, [], `${what}: the focus ring round "${text}" is not painted whole`);
  }

  it('keeps a visible focus through every action taken from the keyboard, and walks the tabs with the arrows', async () => {
    await api('POST', '/v1/sandboxes', { name: 'ring' });
    await selectRow('ring');
    const status = async () => (await texts(driver, '.dh .sf-status'))[0];
    const steps = [
      ['Stop', 'stopped'],
      ['Start', 'running'],
      ['Sleep', 'sleeping'],
      ['Wake', 'running'],
      ['Snapshot', 'running'],
      ['Rest', 'resting'],
      ['Start', 'running'],
    ];
    for (const [action, state] of steps) {
      await reachByKeyboard('.dh button', action);
      assert.equal((await focused()).text, action);
      await press(Key.ENTER);
      await until(`${action} to end`, async () =>
        (await status()) === state && (await driver.executeScript(`return !document.querySelector('.dh [aria-busy="true"]')`)) ? true : undefined,
      );
      await focusShows(action);
    }
    await screenshot(driver, 'keyboard-focus-after-action');

    // The tabs: the arrows walk them round without opening any; Enter opens the one walked to.
    const tabs = () =>
      driver.executeScript(`return [...document.querySelectorAll('[aria-label="Sandbox views"] [role="tab"]')].map((t) =>
        (t === document.activeElement ? '>' : '') + t.textContent.trim() + (t.getAttribute('aria-selected') === 'true' ? '*' : ''))`);
    await driver.executeScript(`document.querySelector('[aria-label="Sandbox views"] [aria-selected="true"]').focus()`);
    assert.deepEqual(await tabs(), ['>Terminal*', 'Preview', 'Live', 'Events']);
    await press(Key.ARROW_RIGHT);
    assert.deepEqual(await tabs(), ['Terminal*', '>Preview', 'Live', 'Events']);
    await press(Key.ARROW_LEFT);
    await press(Key.ARROW_LEFT);
    assert.deepEqual(await tabs(), ['Terminal*', 'Preview', 'Live', '>Events']);
    await press(Key.ENTER);
    assert.deepEqual(await tabs(), ['Terminal', 'Preview', 'Live', '>Events*']);
    await focusShows('a tab chosen with the arrows and Enter');
  });

  it('moves no agent row when an outcome shows or goes, and keeps a visible focus through connect and undo', async () => {
    await driver.findElement(By.xpath('//button[@role="tab" and normalize-space()="Agents"]')).click();
    // Where each row stands in the page (the page may scroll to show the control the keyboard is on).
    const tops = () =>
      driver.executeScript(`const top = document.querySelector('.column-head').getBoundingClientRect().top;
        return [...document.querySelectorAll('.sf-connect__item')].map((item) => Math.round(item.getBoundingClientRect().top - top))`);
    const banner = async () => (await texts(driver, '.sf-banner'))[0] ?? null;
    const rows = await until('the agent rows', async () => ((await tops()).length === 5 ? tops() : undefined));
    const connect = (agent) => reachByKeyboard(`.sf-connect__item[data-agent="${agent}"] button`).then(() => press(Key.ENTER));
    await connect('claude-code');
    await until('the outcome', async () => ((await banner())?.startsWith('Claude Code is connected') ? true : undefined));
    assert.deepEqual(await tops(), rows, 'the banner showed: the rows stayed');
    await focusShows('connect');
    await screenshot(driver, 'keyboard-agents-outcome');
    await reachByKeyboard('.sf-connect__item[data-agent="claude-code"] button');
    assert.equal((await focused()).text, 'Undo Claude Code');
    await press(Key.ENTER);
    await until('the undo', async () =>
      (await driver.executeScript(`return document.querySelector('.sf-connect__item[data-agent="claude-code"] button').textContent.trim()`)) === 'connect'
        ? true
        : undefined,
    );
    await focusShows('undo');
    await connect('codex');
    assert.equal(await banner(), null, 'the next connect took the banner away');
    assert.deepEqual(await tops(), rows, 'the banner went: the rows stayed');
    await until('the outcome', async () => ((await banner())?.startsWith('Codex is connected') ? true : undefined));
    assert.deepEqual(await tops(), rows);
    await driver.findElement(By.xpath('//button[@role="tab" and normalize-space()="Sandboxes"]')).click();
  });

  it('holds the rows under the pointer still when a sandbox is made or deleted elsewhere, and a click chooses the row seen there', async () => {
    // The list is newest first: hold-c, hold-b, hold-a, with the pointer resting on the row `aim`
    // and `change` made elsewhere; `done` says when the list shows it.
    const idOf = async (name) => (await listed()).find((view) => view.name === name).id;
    const rows = {
      'a sandbox made elsewhere, above the row under the pointer': {
        aim: 'hold-b',
        change: () => api('POST', '/v1/sandboxes', { name: 'hold-new' }),
        done: (names) => names.includes('hold-new'),
      },
      'a sandbox deleted elsewhere, above the row under the pointer': {
        aim: 'hold-b',
        change: async () => api('DELETE', `/v1/sandboxes/${await idOf('hold-c')}`),
        done: (names) => !names.includes('hold-c'),
      },
      'the sandbox under the pointer deleted elsewhere: no other row comes under it': {
        aim: 'hold-b',
        change: async () => api('DELETE', `/v1/sandboxes/${await idOf('hold-b')}`),
        done: (names) => !names.includes('hold-b'),
      },
    };
    // Where a row stands, and which row the point `at` is on.
    const rectOf = async (name) =>
      driver.executeScript(`const r = arguments[0].getBoundingClientRect(); return [r.x, r.y, r.width, r.height];`, await row(name));
    const rowAt = ([x, y]) =>
      driver.executeScript(`return document.elementFromPoint(arguments[0], arguments[1])?.closest('.rows .item')?.querySelector('b').textContent ?? null`, x, y);
    const failures = [];
    for (const [what, { aim, change, done }] of Object.entries(rows)) {
      try {
        await emptyService();
        for (const name of ['hold-a', 'hold-b', 'hold-c']) await api('POST', '/v1/sandboxes', { name });
        await until('the three rows', async () => ((await rowNames()).join() === 'hold-c,hold-b,hold-a' ? true : undefined));
        await driver.executeScript(`window.__sfClicked = [];
          const rows = document.querySelector('.rows');
          if (!rows.__sfWatched) rows.addEventListener('click', (e) => {
            const item = e.target.closest('.item');
            if (item) window.__sfClicked.push(item.querySelector('b').textContent);
          }, true);
          rows.__sfWatched = true;`);
        const seen = await rectOf(aim);
        const at = [Math.round(seen[0] + seen[2] / 2), Math.round(seen[1] + seen[3] / 2)];
        await driver.actions().move({ x: at[0], y: at[1] }).perform();
        await change();
        await until(`${what}: the list to show it`, async () => (done(await rowNames()) ? true : undefined));
        const under = await rowAt(at);
        await screenshot(driver, `keyboard-rows-held-${Object.keys(rows).indexOf(what) + 1}`);
        if (aim === under) assert.deepEqual(await rectOf(aim), seen, `${what}: the row under the pointer moved`);
        assert.ok(under === aim || (under === null && !(await rowNames()).includes(aim)), `${what}: ${under} came under the pointer`);
        // The click where the user saw the row: it chooses that row, or, when that row is gone, none.
        await driver.actions().move({ x: at[0], y: at[1] }).click().perform();
        const clicked = await driver.executeScript('return window.__sfClicked');
        assert.deepEqual(clicked, under === null ? [] : [aim], `${what}: the click chose another row`);
        if (under !== null) await until(`${what}: the pane of ${aim}`, async () => ((await paneName()) === aim ? true : undefined));
        // With the pointer gone from the list, it is newest first from its top again.
        await driver.actions().move({ origin: await driver.findElement(By.css('.detail')) }).perform();
        const top = await driver.executeScript(`const rows = document.querySelector('.rows');
          return rows.scrollTop === 0 && rows.querySelector('.item').getBoundingClientRect().top === rows.getBoundingClientRect().top`);
        assert.ok(top, `${what}: the list does not show its newest row at its top once the pointer left it`);
        console.log(`${what}: held`);
      } catch (e) {
        failures.push(`${what}: ${e.message}`);
        console.log(`${what}: FAILED ${e.message}`);
      }
    }
    assert.deepEqual(failures, []);
  });

  it('draws the focus whole round wherever the keys that move it put it', async () => {
    await api('POST', '/v1/sandboxes', { name: 'drawn-a' });
    await api('POST', '/v1/sandboxes', { name: 'drawn-b' });
    await selectRow('drawn-b');
    const enterTerminalWithTheMouse = async () => {
      await driver.findElement(By.css('.detail .xt')).click();
      await until('the terminal focused', async () => ((await focused()).where === 'terminal' ? true : undefined));
    };
    const isFocused = (selector) => driver.executeScript('return document.activeElement.matches(arguments[0])', selector);
    // Each row moves the focus as its name says; `on` finds what must have it then.
    const rows = {
      'Shift+Ctrl+Tab out of a terminal entered with the mouse': {
        go: async () => {
          await enterTerminalWithTheMouse();
          await press(Key.TAB, Key.CONTROL, Key.SHIFT);
        },
        on: '[aria-label="Sandbox views"] [role="tab"][aria-selected="true"]',
      },
      'then the Right arrow along the tabs': { go: () => press(Key.ARROW_RIGHT), on: '[aria-label="Sandbox views"] [role="tab"]:nth-child(2)' },
      'Ctrl+Tab out of a terminal entered with the mouse': {
        go: async () => {
          await enterTerminalWithTheMouse();
          await press(Key.TAB, Key.CONTROL);
        },
        on: '[aria-label="Pages"] [role="tab"]',
      },
      'Snapshot from the keyboard: the pane heading': {
        go: async () => {
          await reachByKeyboard('.dh button', 'Snapshot');
          await press(Key.ENTER);
          await until('the snapshot to end', async () =>
            (await driver.executeScript(`return !document.querySelector('.dh [aria-busy="true"]') && !document.querySelector('.dh .top button:disabled')`)) ? true : undefined,
          );
        },
        on: '.dh',
      },
      'a deletion from the keyboard: the next pane heading': {
        go: async () => {
          await reachByKeyboard('.dh .top button', 'Delete');
          await press(Key.ENTER);
          await until('the confirmation', async () => ((await focused()).where === 'dialog' ? true : undefined));
          await press(Key.TAB);
          await press(Key.ENTER);
          await until('the next pane', async () => ((await paneName()) === 'drawn-a' ? true : undefined));
        },
        on: '.dh',
      },
    };
    const failures = [];
    for (const [what, { go, on }] of Object.entries(rows)) {
      try {
        await go();
        assert.ok(await isFocused(on), `${what}: the focus is on "${(await focused()).text}"`);
        await focusShows(what);
        await screenshot(driver, `keyboard-focus-drawn-${Object.keys(rows).indexOf(what) + 1}`);
        console.log(`${what}: drawn whole`);
      } catch (e) {
        failures.push(`${what}: ${e.message}`);
        console.log(`${what}: FAILED ${e.message}`);
      }
    }
    assert.deepEqual(failures, []);
  });

  it('closes the new-sandbox dialog only on a press and release both on its scrim, and says each thing once', async () => {
    const dialogShown = async () => (await driver.findElements(By.css('form.sf-dialog'))).length > 0;
    const nameField = () => driver.findElement(By.css('form.sf-dialog input[name="name"]'));
    await openDialogByKeyboard();
    const scrim = await driver.findElement(By.css('dialog.sf-scrim'));
    // A press on the scrim released in the dialog: the name field keeps the keyboard (drawn as
    // having it), and no text is selected but the field's own.
    await driver.actions().move({ origin: scrim, x: -300, y: -200 }).press().move({ origin: await nameField() }).release().perform();
    await sleep(300);
    assert.ok(await dialogShown(), 'the dialog stayed');
    assert.deepEqual(
      await driver.executeScript(`const field = document.querySelector('form.sf-dialog input[name="name"]');
        return { field: document.activeElement === field,
          selected: String(getSelection()) === field.value.slice(field.selectionStart, field.selectionEnd) };`),
      { field: true, selected: true },
      'the name field kept the keyboard, nothing else selected',
    );
    await ringShows('the name field, after a press on the scrim released in the dialog');
    await screenshot(driver, 'keyboard-dialog-scrim-press');
    // A press in the field, selecting its text, released on the scrim.
    await driver.actions().move({ origin: await nameField() }).press().move({ origin: scrim, x: -300, y: -200 }).release().perform();
    await sleep(300);
    assert.ok(await dialogShown(), 'the dialog stayed');

    // The field takes 63 characters, the longest name the service takes.
    await driver.executeScript('arguments[0].select()', await nameField());
    await driver.actions().sendKeys('a'.repeat(70)).perform();
    assert.equal((await nameField().then((f) => f.getAttribute('value'))).length, 63);
    // A name off the rule: the rule said once.
    await driver.executeScript('arguments[0].select()', await nameField());
    await driver.actions().sendKeys('-bad', Key.ENTER).perform();
    await until('the rule', async () => ((await texts(driver, 'form.sf-dialog .sf-help')).length === 1 ? true : undefined));
    const rule = (await texts(driver, 'form.sf-dialog .sf-help'))[0];
    const said = await driver.executeScript(`return document.querySelector('form.sf-dialog').innerText.split(arguments[0]).length - 1`, rule);
    assert.equal(said, 1, 'the rule is said once');
    await screenshot(driver, 'keyboard-dialog-rule');
    // A name the service refuses; a new name takes the refusal away.
    await api('POST', '/v1/sandboxes', { name: 'taken' });
    await driver.executeScript('arguments[0].select()', await nameField());
    await driver.actions().sendKeys('taken', Key.ENTER).perform();
    await until('the refusal', async () => ((await texts(driver, 'form.sf-dialog [role="alert"]')).length === 1 ? true : undefined));
    await driver.actions().sendKeys('-2').perform();
    assert.deepEqual(await texts(driver, 'form.sf-dialog [role="alert"]'), [], 'the refusal went with the name');
    // A press and release both on the scrim close it.
    await driver.actions().move({ origin: scrim, x: -300, y: -200 }).click().perform();
    await until('the dialog to close', async () => ((await dialogShown()) ? undefined : true));
  });

  it('ends long names in "…" with the whole name in a tooltip, and keeps every control in view', async () => {
    const long = `long-${'n'.repeat(53)}-name`;
    assert.equal(long.length, 63);
    await emptyService();
    for (let i = 0; i < 6; i += 1) await api('POST', '/v1/sandboxes', { name: `${long.slice(0, 61)}-${i}` });
    const newest = `${long.slice(0, 61)}-5`;
    await selectRow(newest);
    for (const [width, height] of [[960, 600], [1360, 880]]) {
      await resizeWindow(driver, width, height);
      // The beach places its labels anew in its next frames.
      const look = () => driver.executeScript(`
        const inView = (e) => { const r = e.getBoundingClientRect(); return r.width > 0 && r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight; };
        const rows = document.querySelector('.rows');
        const item = rows.querySelector('.item');
        const name = item.querySelector('b');
        const heading = document.querySelector('.dh h2');
        const scene = document.querySelector('.view > div');
        const box = scene.getBoundingClientRect();
        const tags = [...document.querySelectorAll('.sf-scene-tag')].map((t) => t.getBoundingClientRect());
        return {
          sideways: rows.scrollWidth > rows.clientWidth,
          stateShown: inView(item.querySelector('.sf-status')) && item.querySelector('.sf-status').getBoundingClientRect().right <= rows.getBoundingClientRect().right,
          rowEnds: name.scrollWidth > name.clientWidth && name.title === arguments[0],
          headingEnds: heading.scrollWidth > heading.clientWidth && heading.title === arguments[0],
          controls: [...document.querySelectorAll('.dh button')].filter((b) => !inView(b)).map((b) => b.textContent.trim()),
          termRows: document.querySelector('.detail .xt').terminal.rows,
          tagsInside: tags.every((t) => t.left >= box.left - 1 && t.right <= box.right + 1),
          tagTitles: [...document.querySelectorAll('.sf-scene-tag')].every((t) => t.title.length === 63),
        };`, newest);
      const seen = await eventually('the labels inside the beach', async () => {
        const found = await look();
        return found.tagsInside ? found : undefined;
      }, 10_000).catch(look);
      assert.deepEqual(seen, {
        sideways: false,
        stateShown: true,
        rowEnds: true,
        headingEnds: true,
        controls: [],
        termRows: seen.termRows,
        tagsInside: true,
        tagTitles: true,
      }, `${width}x${height}`);
      assert.ok(seen.termRows >= 3, `${width}x${height}: the terminal keeps ${seen.termRows} rows`);
      // The picture once the beach has painted its new size.
      await sleep(1_000);
      await screenshot(driver, `keyboard-long-names-${width}x${height}`);
    }
  });
});
