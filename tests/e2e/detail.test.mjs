// The sandbox detail pane in the real window against the stand-in service: the life cycle buttons
// per state, a refused action, the delete confirmation, the terminal on the stand-in's PTY, the
// preview window of an exposed port, the live charts and the events table.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By, Key } from 'selenium-webdriver';
import {
  displayName,
  eventually,
  focusRing,
  makeHome,
  openApp,
  processAlive,
  resizeWindow,
  screenshot,
  serviceCaller,
  setSwitches,
  sleep,
  tabsShown,
  texts,
  useDisplay,
} from './harness.mjs';

// Holds back the page's answers to requests whose URL ends with one of `window.__sfHold`'s
// suffixes until the test lets them go, and records the previews the page asks to open and the
// requests and aborts it sends.
const watchPage = `
  if (window.__sfHold) return;
  window.__sfHold = { suffixes: [], release: [], previews: [], sent: [], answered: 0 };
  // The engine may drop and remake the handler's wrapper object (and the wrapping with it) unless
  // something holds on to it.
  const handler = (window.__sfHandler = window.webkit.messageHandlers.sf);
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (text) => {
    const message = JSON.parse(text);
    if (message.cmd === 'open_preview') window.__sfHold.previews.push(message.args);
    if (message.cmd === 'api_fetch') window.__sfHold.sent.push({ cmd: 'api_fetch', id: message.args.request.id, method: message.args.request.method, url: message.args.request.url });
    if (message.cmd === 'api_abort') window.__sfHold.sent.push({ cmd: 'api_abort', id: message.args.id });
    const url = message.args?.request?.url ?? '';
    const held = message.cmd === 'api_fetch' && window.__sfHold.suffixes.some((s) => url.endsWith(s));
    if (!held) return post(text);
    return new Promise((resolve) =>
      window.__sfHold.release.push(() => resolve(post(text).finally(() => (window.__sfHold.answered += 1)))));
  };`;

useDisplay();

describe('the sandbox detail pane', { timeout: 600_000 }, () => {
  let driver;
  let home;
  // The service's own API with its key, as another client of the service.
  let api;

  // Starts a command inside the sandbox through its agent, with the sandbox's token.
  async function spawnIn(id, command) {
    const token = await api('POST', `/v1/sandboxes/${id}/token`);
    const response = await fetch(`${token.url.replace(/\/$/, '')}/_sallowfen/processes`, {
      method: 'POST',
      headers: { authorization: `Bearer ${token.token}`, 'content-type': 'application/json' },
      body: JSON.stringify({ command }),
    });
    assert.equal(response.status, 201);
    return response.json();
  }

  const until = (what, probe, ms = 30_000) =>
    eventually(what, probe, ms).catch(async (e) => {
      await screenshot(driver, `failed-detail-${what.replace(/\W+/g, '-')}`).catch(() => {});
      throw e;
    });
  const shows = (what, css, expected) =>
    until(what, async () => {
      const found = await texts(driver, css);
      return JSON.stringify(found) === JSON.stringify(expected) ? found : undefined;
    });

  const select = (name) =>
    driver.findElement(By.xpath(`//div[contains(@class, "rows")]//button[.//b[text()="${name}"]]`)).click();
  const detailName = async () => (await texts(driver, '.detail .dh h2'))[0];
  const selectShown = async (name) => {
    await until(`the row ${name}`, async () => ((await texts(driver, '.rows .item b')).includes(name) ? true : undefined));
    await select(name);
    await until(`the pane of ${name}`, async () => ((await detailName()) === name ? true : undefined));
  };
  const openTab = (label) => driver.findElement(By.xpath(`//div[@aria-label="Sandbox views"]/button[starts-with(normalize-space(), "${label}")]`)).click();
  const enabledActions = () =>
    driver.executeScript(
      `return [...document.querySelectorAll('[aria-label="Lifecycle"] button')].filter((b) => !b.disabled).map((b) => b.textContent.trim())`,
    );
  const clickAction = (label) => driver.findElement(By.xpath(`//div[@aria-label="Lifecycle"]/button[normalize-space()="${label}"]`)).click();
  const headerStatus = async () => (await texts(driver, '.dh .sf-status'))[0];
  const pane = async () => (await texts(driver, '.detail .pane'))[0];

  before(async () => {
    home = await makeHome();
    driver = await openApp(home);
    await tabsShown(driver);
    api = serviceCaller(home);
    await driver.executeScript(watchPage);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  it('enables the life cycle buttons each state allows, and shows a running action and a refusal', async () => {
    await api('POST', '/v1/sandboxes', { name: 'alpha' });
    await selectShown('alpha');
    await shows('the running buttons', '[aria-label="Lifecycle"] button', ['Start', 'Stop', 'Sleep', 'Wake', 'Rest']);
    const walk = [
      ['running', ['Stop', 'Sleep', 'Rest'], 'Sleep'],
      ['sleeping', ['Stop', 'Wake', 'Rest'], 'Stop'],
      ['stopped', ['Start', 'Rest'], 'Rest'],
      ['resting', ['Start'], 'Start'],
      ['running', ['Stop', 'Sleep', 'Rest'], null],
    ];
    for (const [state, enabled, next] of walk) {
      await until(`the state ${state}`, async () => ((await headerStatus()) === state ? true : undefined));
      await until(`the buttons of ${state}`, async () =>
        JSON.stringify(await enabledActions()) === JSON.stringify(enabled) ? true : undefined,
      );
      const snapshot = await driver.findElement(By.xpath('//button[normalize-space()="Snapshot"]'));
      assert.equal(await snapshot.isEnabled(), state === 'running', state);
      if (state !== 'running') {
        assert.equal(await pane(), `The shell opens when the sandbox is running. It is ${state}.`);
        if (state === 'sleeping') await screenshot(driver, 'detail-sleeping');
      }
      if (next) await clickAction(next);
    }

    // While an action waits for its answer, every action button is off and the running one says so.
    await driver.executeScript('window.__sfHold.suffixes.push("/stop")');
    await clickAction('Stop');
    await until('stopping', async () => ((await headerStatus()) === 'stopping' ? true : undefined));
    assert.deepEqual(await enabledActions(), []);
    assert.deepEqual(await texts(driver, '[aria-label="Lifecycle"] button[aria-busy="true"]'), ['stopping…']);
    assert.equal(await driver.executeScript('return document.querySelector(".dh .sf-status").dataset.state'), 'starting');
    for (const label of ['Snapshot', 'Delete']) {
      assert.equal(await driver.findElement(By.xpath(`//button[normalize-space()="${label}"]`)).isEnabled(), false, label);
    }
    await screenshot(driver, 'detail-stopping');
    await driver.executeScript('window.__sfHold.suffixes.length = 0; window.__sfHold.release.splice(0).forEach((go) => go())');
    await until('stopped', async () => ((await headerStatus()) === 'stopped' ? true : undefined));

    setSwitches(home, { lifecycle_refused: true });
    await clickAction('Start');
    const said = await until('the refusal', async () => (await texts(driver, '.dh [role="alert"]'))[0]);
    assert.match(said, /^sallowfen said no\.\s+the lifecycle_refused switch is on; no start$/);
    assert.equal(await headerStatus(), 'stopped');
    await screenshot(driver, 'detail-refused');
    setSwitches(home, null);
    await clickAction('Start');
    await until('running again', async () => ((await headerStatus()) === 'running' ? true : undefined));
    assert.deepEqual(await texts(driver, '.dh [role="alert"]'), [], 'the next action clears the banner');

    // A sandbox that failed to boot offers Start only.
    setSwitches(home, { sandbox_fails: true });
    await api('POST', '/v1/sandboxes', { name: 'broken' });
    setSwitches(home, null);
    await selectShown('broken');
    await until('failed', async () => ((await headerStatus()) === 'failed' ? true : undefined));
    // The pane loads its handle after the state shows: the buttons follow once it is there.
    await until('Start alone', async () => (JSON.stringify(await enabledActions()) === '["Start"]' ? true : undefined));
  });

  it('deletes after a confirmation the scrim cannot dismiss, then shows the next newest', async () => {
    const victim = await api('POST', '/v1/sandboxes', { name: 'doomed' });
    const sleeper = await spawnIn(victim.id, ['sleep', '1000']);
    assert.ok(processAlive(sleeper.pid));
    const folder = path.join(home, '.local/share/sallowfen-standin/sandboxes', victim.id);
    assert.ok(fs.existsSync(folder));
    await selectShown('doomed');

    const deleteButton = () => driver.findElement(By.xpath('//div[contains(@class, "top")]/button[normalize-space()="Delete"]'));
    await deleteButton().click();
    await shows('the confirmation', '.sf-dialog .sf-dialog__title', ['Delete doomed?']);
    assert.deepEqual(await texts(driver, '.sf-dialog p'), ['Its files and processes go with it. Snapshots stay.']);
    // The keyboard stays in the dialog, whichever way it moves.
    const focused = () => driver.executeScript(
      'const a = document.activeElement; return a.closest(".sf-dialog") ? a.textContent.trim() : `outside: ${a.tagName} ${a.textContent.trim().slice(0, 20)}`');
    assert.equal(await focused(), 'Cancel', 'the dialog takes the focus');
    const walked = [];
    for (const back of [false, false, false, true, true]) {
      const keys = driver.actions();
      if (back) keys.keyDown(Key.SHIFT);
      keys.sendKeys(Key.TAB);
      if (back) keys.keyUp(Key.SHIFT);
      await keys.perform();
      walked.push(await focused());
    }
    assert.deepEqual(walked, ['Delete', 'Cancel', 'Delete', 'Cancel', 'Delete']);
    await screenshot(driver, 'detail-delete');
    const scrim = await driver.findElement(By.css('.sf-scrim'));
    await driver.actions().move({ origin: scrim, x: -300, y: -200 }).click().perform();
    await sleep(300);
    assert.equal((await driver.findElements(By.css('.sf-dialog'))).length, 1, 'a click on the scrim does nothing');
    await driver.actions().sendKeys(Key.ESCAPE).perform();
    await until('the dialog to close', async () => ((await driver.findElements(By.css('.sf-dialog'))).length === 0 ? true : undefined));
    assert.equal(await focused(), 'outside: BUTTON Delete', 'Escape cancels, and the focus is back on Delete');
    await deleteButton().click();
    await driver.findElement(By.xpath('//dialog//button[normalize-space()="Cancel"]')).click();
    await until('the dialog to close', async () => ((await driver.findElements(By.css('.sf-dialog'))).length === 0 ? true : undefined));
    assert.ok((await api('GET', '/v1/sandboxes')).sandboxes.some((v) => v.name === 'doomed'), 'nothing deleted');

    await deleteButton().click();
    await driver.findElement(By.xpath('//dialog//button[normalize-space()="Delete"]')).click();
    await until('the next newest', async () => ((await detailName()) === 'broken' ? true : undefined));
    assert.ok(!(await texts(driver, '.rows .item b')).includes('doomed'));
    // The list leaves a sandbox out from the moment its deletion begins, before its folder is gone.
    await until('the folder to go', async () => (fs.existsSync(folder) ? undefined : true), 10_000);
    await until('the process to end', async () => (processAlive(sleeper.pid) ? undefined : true), 10_000);
  });

  // The emulator's buffer, one text per line.
  const screenLines = () =>
    driver.executeScript(`
      const term = document.querySelector('.xt').terminal;
      const buffer = term.buffer.active;
      const lines = [];
      for (let y = 0; y < buffer.length; y += 1) lines.push(buffer.getLine(y).translateToString(true));
      return { lines, cols: term.cols, rows: term.rows };`);
  const termStatus = async () => (await texts(driver, '.sf-term__end .status'))[0];
  async function type(text) {
    await driver.executeScript("document.querySelector('.xt').terminal.focus()");
    await driver.actions().sendKeys(text, Key.ENTER).perform();
  }

  it('runs a shell on the PTY: output, size and exit status', async () => {
    await selectShown('alpha');
    await until('the pty', async () => ((await termStatus()) === 'pty' ? true : undefined));
    await type('echo $((6*7))');
    await until('42', async () => ((await screenLines()).lines.some((line) => line.trim() === '42') ? true : undefined));
    await screenshot(driver, 'detail-terminal');

    const before = await screenLines();
    await driver.manage().window().setRect({ width: 1100, height: 760 });
    const after = await until('the new size', async () => {
      const now = await screenLines();
      return now.cols !== before.cols ? now : undefined;
    });
    await type('stty size');
    await until('stty to agree', async () =>
      (await screenLines()).lines.some((line) => line.trim() === `${after.rows} ${after.cols}`) ? true : undefined,
    );
    await driver.manage().window().setRect({ width: 1360, height: 880 });

    await type('exit 3');
    await until('exit 3', async () => ((await termStatus()) === 'exit 3' ? true : undefined));
  });

  it('keeps the prompt within the window after 300 lines, at every size and after resizes', async () => {
    await resizeWindow(driver, 1360, 880);
    // A shell of its own: the last one exited.
    await openTab('Preview');
    await openTab('Terminal');
    await until('the pty', async () => ((await termStatus()) === 'pty' ? true : undefined));
    await type('seq 300');
    // The prompt back on the cursor's row, after the last number.
    await until('the prompt after 300', async () => {
      const state = await driver.executeScript(`
        const buffer = document.querySelector('.xt').terminal.buffer.active;
        const row = (y) => buffer.getLine(y)?.translateToString(true) ?? '';
        const y = buffer.baseY + buffer.cursorY;
        return [row(y - 1), row(y)];`);
      return state[0].trim() === '300' && state[1].trim().length > 0 ? true : undefined;
    });
    // Whether the cursor's row and the terminal lie within the pane's visible part and the window,
    // whether the rows keep inside the terminal's padding and fill it (no room for one more),
    // and whether the pane has anything to scroll to.
    const fits = () =>
      driver.executeScript(`
        const xt = document.querySelector('.xt');
        const term = xt.terminal;
        const detail = document.querySelector('.detail');
        const row = xt.querySelectorAll('.xterm-rows > div')[term.buffer.active.cursorY].getBoundingClientRect();
        const bottom = Math.min(innerHeight, detail.getBoundingClientRect().bottom);
        const screen = xt.querySelector('.xterm-screen').getBoundingClientRect();
        const room = xt.getBoundingClientRect().bottom - parseFloat(getComputedStyle(xt).paddingBottom);
        return {
          prompt: row.top >= 0 && row.bottom <= bottom,
          terminal: xt.getBoundingClientRect().bottom <= bottom,
          inside: screen.bottom <= room,
          full: room - screen.bottom < screen.height / term.rows,
          scrolls: detail.scrollHeight > detail.clientHeight,
          rows: term.rows,
        };`);
    const fitting = (rows) => ({ prompt: true, terminal: true, inside: true, full: true, scrolls: false, rows });
    const fitted = (state) => state.prompt && state.terminal && state.inside && state.full && !state.scrolls;
    const first = await fits();
    assert.deepEqual(first, fitting(first.rows), 'at 1360×880');
    await screenshot(driver, 'detail-terminal-300-lines');
    try {
      for (const [width, height] of [[960, 600], [2560, 1440], [1100, 760], [1360, 880]]) {
        await resizeWindow(driver, width, height);
        let last;
        await until(`the terminal fitted at ${width}×${height}`, async () => {
          last = await fits();
          return fitted(last) ? last : undefined;
        }).catch((e) => assert.fail(`${e.message}: ${JSON.stringify(last)}`));
        if (width === 960) await screenshot(driver, 'detail-terminal-300-lines-960');
      }
      assert.equal((await fits()).rows, first.rows, 'back at the first size, the first rows');
    } finally {
      await resizeWindow(driver, 1360, 880);
    }
  });

  it('exposes a port and opens its preview window, or says why not', async () => {
    const alpha = (await api('GET', '/v1/sandboxes')).sandboxes.find((v) => v.name === 'alpha');
    const folder = path.join(home, '.local/share/sallowfen-standin/sandboxes', alpha.id);
    fs.writeFileSync(path.join(folder, 'index.html'), '<!doctype html><title>served from alpha</title><p>alpha serves</p>\n');
    await spawnIn(alpha.id, 'python3 -m http.server 8123');
    await openTab('Preview');
    await shows('no endpoints', '.pane .sf-card .none', ['Nothing exposed yet. Start a server in the terminal, then expose its port.']);

    const main = await driver.getWindowHandle();
    const port = await driver.findElement(By.css('input[aria-label="Port"]'));
    await driver.executeScript('arguments[0].value = ""', port);
    await port.sendKeys('8123');
    await driver.findElement(By.xpath('//button[normalize-space()="Expose and open"]')).click();
    const handles = await until('the preview window', async () => {
      const all = await driver.getAllWindowHandles();
      return all.length === 2 ? all : undefined;
    });
    const previews = await driver.executeScript('return window.__sfHold.previews');
    assert.equal(previews.length, 1);
    assert.equal(previews[0].title, 'alpha · :8123');
    await shows('the listed endpoint', '.pane .row .sf-mono', [':8123']);
    await until('the endpoints badge', async () => ((await texts(driver, '.dh .sf-count'))[0] === '1' ? true : undefined));
    await screenshot(driver, 'detail-preview');
    const windows = execFileSync('xwininfo', ['-root', '-tree', '-display', displayName()], { encoding: 'utf8' });
    assert.match(windows, /alpha .* :8123/, 'a window has the preview title');

    await driver.switchTo().window(handles.find((h) => h !== main));
    await until('the served page', async () => {
      if ((await driver.executeScript('return document.body?.textContent ?? ""')).includes('alpha serves')) return true;
      // The server in the sandbox may not have been listening yet when the window opened.
      await driver.navigate().refresh();
      return undefined;
    });
    assert.equal(await driver.getTitle(), 'served from alpha');
    await driver.close();
    await driver.switchTo().window(main);

    // Exposing it again opens it again without a second row.
    await driver.findElement(By.xpath('//button[normalize-space()="Expose and open"]')).click();
    await until('the second preview', async () =>
      (await driver.executeScript('return window.__sfHold.previews.length')) === 2 ? true : undefined,
    );
    assert.deepEqual(await texts(driver, '.pane .row .sf-mono'), [':8123']);
    for (const handle of await driver.getAllWindowHandles()) {
      if (handle !== main) await driver.switchTo().window(handle).then(() => driver.close());
    }
    await driver.switchTo().window(main);

    setSwitches(home, { expose_refused: true });
    await driver.findElement(By.xpath('//button[normalize-space()="Expose and open"]')).click();
    const said = await until('the refusal', async () => (await texts(driver, '.pane [role="alert"]'))[0]);
    assert.match(said, /^No preview\.\s+the expose_refused switch is on; port 8123 stays closed$/);
    await screenshot(driver, 'detail-preview-refused');
    setSwitches(home, null);
  });

  it('keeps a port exposed before the endpoints answer came beside that answer', async () => {
    // alpha has :8123 exposed; its next endpoints answer is read at once and sent once let go.
    await openTab('Terminal');
    const log = path.join(home, '.sallowfen-standin/requests.jsonl');
    fs.rmSync(log, { force: true });
    setSwitches(home, { endpoints_held: true, log_requests: true });
    await openTab('Preview');
    await until('the endpoints request at the service', async () =>
      fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('/endpoints"') ? true : undefined,
    );
    const previews = await driver.executeScript('return window.__sfHold.previews.length');
    const port = await driver.findElement(By.css('input[aria-label="Port"]'));
    await driver.executeScript('arguments[0].value = ""', port);
    await port.sendKeys('8124');
    await driver.findElement(By.xpath('//button[normalize-space()="Expose and open"]')).click();
    await until('the quick preview', async () =>
      (await driver.executeScript('return window.__sfHold.previews.length')) === previews + 1 ? true : undefined,
    );
    await shows('the quick exposure alone', '.pane .row .sf-mono', [':8124']);
    setSwitches(home, null);
    await shows('the answer and the quick exposure', '.pane .row .sf-mono', [':8123', ':8124']);
    const main = await driver.getWindowHandle();
    for (const handle of await driver.getAllWindowHandles()) {
      if (handle !== main) await driver.switchTo().window(handle).then(() => driver.close());
    }
    await driver.switchTo().window(main);
  });

  it('charts one point per metrics sample with the values and their units', async () => {
    // One sample only while the test looks.
    setSwitches(home, { heartbeat: 600 });
    await openTab('Live');
    const values = await until('the first sample', async () => {
      const found = await texts(driver, '.pane .sf-card__bar b');
      return found.length === 4 && found.every((v) => v !== 'unknown') ? found : undefined;
    });
    const units = ['cores', 'MiB', 'MiB', 'KiB'];
    values.forEach((value, i) => assert.match(value, new RegExp(`^[\\d,]+\\.\\d{2} ${units[i]}$`), value));
    assert.deepEqual(await texts(driver, '.pane .sf-card__bar span'), ['cpu', 'memory', 'disk', 'network in']);
    assert.deepEqual(
      await driver.executeScript('return [...document.querySelectorAll(".pane .plot")].map((p) => p.dataset.points)'),
      ['1', '1', '1', '1'],
    );
    assert.equal(await driver.executeScript('return document.querySelectorAll(".pane .plot canvas").length'), 4);
    assert.deepEqual(await texts(driver, '.pane p.sf-eyebrow'), [], 'the waiting line is gone');
    await screenshot(driver, 'detail-live');
    setSwitches(home, null);
  });

  it('keeps every chart label clear of the next at every width', async () => {
    // Each chart's axis labels as the chart laid them out: per axis, each label's extent along it
    // (x from the left for the time axis, y from the top for the values), in CSS pixels.
    const labels = () =>
      driver.executeScript(`
        const context = document.createElement('canvas').getContext('2d');
        return [...document.querySelectorAll('.pane .plot')].map((plot) => {
          const chart = plot.chart;
          return chart.axes.map((axis, i) => {
            const [font, , cssSize] = axis.font;
            context.font = font;
            const scale = i === 0 ? 'x' : chart.series[1].scale;
            return (axis._splits ?? []).flatMap((split, j) => {
              const text = axis._values?.[j];
              if (text == null || text === '') return [];
              const lines = String(text).split('\\n');
              const at = chart.valToPos(split, scale);
              const half = i === 0
                ? Math.max(...lines.map((line) => context.measureText(line).width)) / devicePixelRatio / 2
                : (cssSize * lines.length) / 2;
              return [{ text, from: at - half, to: at + half }];
            });
          });
        });`);
    const overlaps = (charts) =>
      charts.flatMap((axes) =>
        axes.flatMap((axis) =>
          axis
            .slice()
            .sort((a, b) => a.from - b.from)
            .flatMap((label, i, sorted) => (i > 0 && label.from < sorted[i - 1].to ? [`${sorted[i - 1].text} | ${label.text}`] : [])),
        ),
      );
    await openTab('Live');
    try {
      for (const [width, height] of [[2560, 1440], [1920, 1080], [1360, 880], [960, 600]]) {
        await resizeWindow(driver, width, height);
        // Laid out at this width, with a sample in every chart.
        const charts = await until(`the charts at ${width}`, async () => {
          const found = await driver.executeScript(`return [...document.querySelectorAll('.pane .plot')].map((plot) =>
            plot.chart && Number(plot.dataset.points) > 0 ? Math.round(plot.chart.width) : null)`);
          const expected = await driver.executeScript(`return [...document.querySelectorAll('.pane .plot')].map((plot) =>
            Math.max(240, plot.clientWidth - 16))`);
          return found.length === 4 && JSON.stringify(found) === JSON.stringify(expected) ? labels() : undefined;
        }, 60_000);
        assert.ok(charts.every((axes) => axes[0].length >= 2), `two time labels or more at ${width}: ${JSON.stringify(charts)}`);
        assert.deepEqual(overlaps(charts), [], `at ${width} px`);
        if (width === 2560) {
          // The beach above redraws at its new size on the next frames.
          await driver.executeAsyncScript('requestAnimationFrame(() => requestAnimationFrame(arguments[0]))');
          await screenshot(driver, 'detail-live-2560');
        }
      }
    } finally {
      await resizeWindow(driver, 1360, 880);
    }
  });

  it('lists the newest 500 events, newest first', async () => {
    setSwitches(home, { events_burst: 501 });
    await openTab('Events');
    // Read at once: the stream follows, and a later event may come at any time.
    const rows = await until('500 rows', async () => {
      const found = await driver.executeScript(
        `return [...document.querySelectorAll('.pane tbody tr')].map((tr) => [...tr.children].map((td) => td.textContent))`,
      );
      return found.length === 500 && found[0][2] === '{"n":501}' ? found : undefined;
    });
    setSwitches(home, null);
    assert.equal(rows.at(-1)[2], '{"n":2}');
    const first = rows[0];
    assert.equal(first[1], 'standin.burst');
    assert.match(first[0], /^\d{1,2}:\d{2}:\d{2}\s?[AP]M$/, 'a time of day in the page language');
    await screenshot(driver, 'detail-events');
  });
  it('refuses to confirm a delete while another action runs', async () => {
    await api('POST', '/v1/sandboxes', { name: 'guarded' });
    await selectShown('guarded');
    await until('the handle', async () => ((await enabledActions()).includes('Stop') ? true : undefined));
    await driver.findElement(By.xpath('//div[contains(@class, "top")]/button[normalize-space()="Delete"]')).click();
    await shows('the confirmation', '.sf-dialog .sf-dialog__title', ['Delete guarded?']);
    // An action started from under the dialog (by a script: the keyboard cannot get there).
    await driver.executeScript('window.__sfHold.suffixes.push("/stop")');
    await driver.executeScript(`[...document.querySelectorAll('[aria-label="Lifecycle"] button')].find((b) => b.textContent.trim() === 'Stop').click()`);
    await until('stopping', async () => ((await headerStatus()) === 'stopping' ? true : undefined));
    const confirm = await driver.findElement(By.xpath('//dialog//button[normalize-space()="Delete"]'));
    assert.equal(await confirm.isEnabled(), false);
    const deletes = () =>
      driver.executeScript(`return window.__sfHold.sent.filter((m) => m.cmd === 'api_fetch' && m.method === 'DELETE').length`);
    const deletesBefore = await deletes();
    await driver.executeScript('arguments[0].disabled = false; arguments[0].click()', confirm);
    await sleep(500);
    assert.equal(await headerStatus(), 'stopping', 'the delete did not start');
    await driver.executeScript('window.__sfHold.suffixes.length = 0; window.__sfHold.release.splice(0).forEach((go) => go())');
    await until('stopped', async () => ((await headerStatus()) === 'stopped' ? true : undefined));
    assert.ok((await api('GET', '/v1/sandboxes')).sandboxes.some((v) => v.name === 'guarded'), 'it still exists');
    assert.equal(await deletes(), deletesBefore, 'no DELETE was sent');
    await driver.findElement(By.xpath('//dialog//button[normalize-space()="Cancel"]')).click();
  });

  it('keeps a sandbox busy in every pane of it while its action runs, also after leaving the page', async () => {
    await api('POST', '/v1/sandboxes', { name: 'one' });
    await api('POST', '/v1/sandboxes', { name: 'two' });
    await selectShown('one');
    await until('the handle', async () => ((await enabledActions()).includes('Stop') ? true : undefined));
    const sentFrom = await driver.executeScript('return window.__sfHold.sent.length');
    await driver.executeScript('window.__sfHold.suffixes.push("/stop")');
    await clickAction('Stop');
    await until('stopping', async () => ((await headerStatus()) === 'stopping' ? true : undefined));

    // What a pane shows once its handle has come (the tab pane no longer says "Opening").
    const loadedPane = () =>
      until('the pane of one with its handle', async () => {
        const found = await driver.executeScript(`
          const pane = document.querySelector('.detail .pane');
          const button = (label) => [...document.querySelectorAll('.dh button')].find((b) => b.textContent.trim() === label);
          return pane && !pane.textContent.trim().startsWith('Opening') ? {
            name: document.querySelector('.dh h2').textContent,
            status: document.querySelector('.dh .sf-status').textContent,
            enabled: [...document.querySelectorAll('.dh button')].filter((b) => !b.disabled).map((b) => b.textContent.trim()),
            busy: [...document.querySelectorAll('[aria-label="Lifecycle"] button[aria-busy="true"]')].map((b) => b.textContent.trim()),
          } : null;`);
        return found?.name === 'one' ? found : undefined;
      });
    const busy = { name: 'one', status: 'stopping', enabled: ['Terminal', 'Preview', 'Live', 'Events'], busy: ['stopping…'] };
    const showPage = (label) => driver.findElement(By.xpath(`//button[@role="tab" and normalize-space()="${label}"]`)).click();

    await selectShown('two');
    await selectShown('one');
    assert.deepEqual(await loadedPane(), busy, 'another sandbox, then this one again');
    await screenshot(driver, 'detail-busy-after-reselect');
    await showPage('Agents');
    await until('the agents page', async () => ((await texts(driver, '.detail')).length === 0 ? true : undefined));
    await showPage('Sandboxes');
    assert.deepEqual(await loadedPane(), busy, 'another page, then this one again');

    await driver.executeScript('window.__sfHold.suffixes.length = 0; window.__sfHold.release.splice(0).forEach((go) => go())');
    await until('stopped', async () => ((await headerStatus()) === 'stopped' ? true : undefined));
    await until('the buttons of stopped', async () =>
      JSON.stringify(await enabledActions()) === '["Start","Rest"]' ? true : undefined,
    );
    const sent = await driver.executeScript('return window.__sfHold.sent.slice(arguments[0])', sentFrom);
    const actions = sent.filter((m) => m.cmd === 'api_fetch' &&
      (m.method === 'DELETE' || /\/(start|stop|sleep|wake|rest|snapshots)$/.test(new URL(m.url).pathname)));
    assert.deepEqual(actions.map((m) => `${m.method} ${new URL(m.url).pathname.split('/').at(-1)}`), ['POST stop'], 'one action');
  });

  it('ends its streams and its terminal when their tab or the sandbox is left', async () => {
    const { url } = JSON.parse(fs.readFileSync(path.join(home, '.config/sallowfen/client.json'), 'utf8'));
    const open = async () => (await fetch(`${url}/standin/open`)).json();
    const openAre = (what, expected) =>
      until(what, async () => {
        const now = await open();
        return Object.entries(expected).every(([kind, n]) => now[kind] === n) ? now : undefined;
      });
    // Only what the page sends from here on: earlier tests opened these streams too.
    const from = await driver.executeScript('return window.__sfHold.sent.length');
    const sent = () => driver.executeScript('return window.__sfHold.sent.slice(arguments[0])', from);
    const aborted = async (suffix) => {
      const all = await sent();
      const ids = all.filter((m) => m.cmd === 'api_fetch' && m.url.includes(suffix)).map((m) => m.id);
      return all.filter((m) => m.cmd === 'api_abort' && ids.includes(m.id)).length;
    };

    await selectShown('alpha');
    await openTab('Terminal');
    await until('the pty', async () => ((await termStatus()) === 'pty' ? true : undefined));
    await openAre('one terminal', { terminal: 1, metrics: 0, events: 0 });

    await openTab('Live');
    await openAre('the terminal closed, the metrics open', { terminal: 0, metrics: 1, events: 0 });
    assert.equal(await aborted('/metrics/stream'), 0);
    await openTab('Events');
    await openAre('the metrics closed, the events open', { terminal: 0, metrics: 0, events: 1 });
    assert.equal(await aborted('/metrics/stream'), 1, 'leaving Live aborted its stream');
    await openTab('Terminal');
    await openAre('the events closed, a terminal again', { terminal: 1, metrics: 0, events: 0 });
    assert.equal(await aborted('/events?'), 1, 'leaving Events aborted its stream');

    await selectShown('guarded');
    await openAre('no terminal once another sandbox shows', { terminal: 0, metrics: 0, events: 0 });
  });

  it('shows why the terminal did not open, in red', async () => {
    const cases = [
      [{ token_fails: true }, 'the token_fails switch is on', 'terminal-token-fails'],
      [{ terminal_refused: true }, 'Agent websocket failed', 'terminal-refused'],
    ];
    // A pane of its own, whose first terminal already meets the switch: a pane keeps the token
    // its terminal got.
    await selectShown('guarded');
    const reopen = async () => {
      if ((await detailName()) === 'alpha') {
        await openTab('Preview');
        await openTab('Terminal');
      } else {
        await selectShown('alpha');
      }
    };
    for (const [switches, message, shot] of cases) {
      setSwitches(home, switches);
      await reopen();
      await until(`failed: ${message}`, async () => ((await termStatus()) === 'failed' ? true : undefined));
      const red = await driver.executeScript(`
        const buffer = document.querySelector('.xt').terminal.buffer.active;
        for (let y = 0; y < buffer.length; y += 1) {
          const line = buffer.getLine(y);
          if (line.translateToString(true).startsWith('The terminal did not open: ')) {
            const cell = line.getCell(0);
            return { text: line.translateToString(true), palette: cell.isFgPalette(), colour: cell.getFgColor() };
          }
        }
        return null;`);
      assert.deepEqual(red, { text: `The terminal did not open: ${message}`, palette: true, colour: 1 }, message);
      await screenshot(driver, `detail-${shot}`);
    }

    // A handshake that names no subprotocol is one the engine accepts: the shell works.
    setSwitches(home, { terminal_no_subprotocol: true });
    await reopen();
    await until('the pty without a subprotocol', async () => ((await termStatus()) === 'pty' ? true : undefined));
    await type('echo $((6*7))');
    await until('42', async () => ((await screenLines()).lines.some((line) => line.trim() === '42') ? true : undefined));
    setSwitches(home, null);
  });

  it('gives the keyboard a way out of the terminal, which it takes when the user opens it', async () => {
    // Where the keyboard is: in the terminal, or the focused control's text.
    const focus = () =>
      driver.executeScript(`const a = document.activeElement;
        return a.closest('.sf-term') ? 'terminal' : a === document.body ? 'nothing' : a.textContent.trim();`);
    const press = async (key, ...modifiers) => {
      const keys = driver.actions();
      for (const modifier of modifiers) keys.keyDown(modifier);
      keys.sendKeys(key);
      for (const modifier of modifiers.reverse()) keys.keyUp(modifier);
      await keys.perform();
    };
    await api('POST', '/v1/sandboxes', { name: 'keys' });
    await selectShown('keys');
    await until('the pty', async () => ((await termStatus()) === 'pty' ? true : undefined));
    assert.equal(await focus(), 'terminal', 'selecting a sandbox opens its shell for the keyboard');

    // The shell keeps Tab, Shift+Tab, Escape and F6.
    for (const [key, ...modifiers] of [[Key.TAB], [Key.TAB, Key.SHIFT], [Key.ESCAPE], [Key.F6]]) {
      await press(key, ...modifiers);
      assert.equal(await focus(), 'terminal', `${JSON.stringify(key)} ${modifiers.length}`);
    }
    await press('c', Key.CONTROL);
    const described = await driver.executeScript(`const input = document.activeElement;
      return document.getElementById(input.getAttribute('aria-describedby'))?.textContent;`);
    assert.equal(described, 'Ctrl+Tab moves the focus out of the terminal to the next control, Shift+Ctrl+Tab to the one before it.');
    // The terminal shows that it has the keyboard: its frame's ring is painted whole round it.
    assert.deepEqual((await focusRing(driver)).gaps, [], 'the ring round the terminal');

    // Shift+Ctrl+Tab goes back to the terminal's tab, and Tab from there into the terminal again.
    await press(Key.TAB, Key.CONTROL, Key.SHIFT);
    assert.equal(await focus(), 'Terminal');
    await press(Key.TAB);
    assert.equal(await focus(), 'terminal');

    // Ctrl+Tab leaves it; from there Tab alone reaches the list, the life cycle and the tabs.
    await press(Key.TAB, Key.CONTROL);
    assert.equal(await focus(), 'Sandboxes', 'the next control, from the top of the page');
    const walked = [];
    while (walked.at(-1) !== 'Terminal') {
      await press(Key.TAB);
      walked.push(await focus());
      assert.ok(walked.length < 200 && !walked.includes('terminal'), walked.join(', '));
    }
    for (const control of ['keys', 'Stop', 'Terminal']) assert.ok(walked.some((t) => t.startsWith(control)), `${control}: ${walked.join(', ')}`);

    // Choosing the terminal's tab from the keyboard opens the shell for it again.
    await openTab('Live');
    await driver.executeScript(`[...document.querySelectorAll('[aria-label="Sandbox views"] button')].find((b) => b.textContent === 'Terminal').focus()`);
    await press(Key.ENTER);
    await until('the pty again', async () => ((await termStatus()) === 'pty' ? true : undefined));
    await until('the terminal focused', async () => ((await focus()) === 'terminal' ? true : undefined));
    await type('echo typed-$((6*7))');
    await until('the shell to answer', async () => ((await screenLines()).lines.some((line) => line === 'typed-42') ? true : undefined));
  });

  it('shows a refused action on coming back to its sandbox', async () => {
    await api('POST', '/v1/sandboxes', { name: 'away' });
    await selectShown('keys');
    await until('the handle', async () => ((await enabledActions()).includes('Stop') ? true : undefined));
    setSwitches(home, { lifecycle_refused: true });
    const answered = await driver.executeScript('return window.__sfHold.answered');
    await driver.executeScript('window.__sfHold.suffixes.push("/stop")');
    await clickAction('Stop');
    await until('stopping', async () => ((await headerStatus()) === 'stopping' ? true : undefined));
    await selectShown('away');
    await driver.executeScript('window.__sfHold.suffixes.length = 0; window.__sfHold.release.splice(0).forEach((go) => go())');
    await until('the refusal answered', async () =>
      (await driver.executeScript('return window.__sfHold.answered')) > answered ? true : undefined,
    );
    assert.deepEqual(await texts(driver, '.dh [role="alert"]'), [], 'not on the pane of another sandbox');
    await selectShown('keys');
    const said = await until('the refusal', async () => (await texts(driver, '.dh [role="alert"]'))[0]);
    assert.match(said, /^sallowfen said no\.\s+the lifecycle_refused switch is on; no stop$/);
    await screenshot(driver, 'detail-refused-while-away');
    setSwitches(home, null);
    await clickAction('Stop');
    await until('stopped', async () => ((await headerStatus()) === 'stopped' ? true : undefined));
    assert.deepEqual(await texts(driver, '.dh [role="alert"]'), [], 'the next action clears it');
  });
});
