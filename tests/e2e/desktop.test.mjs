// The real window, driven through WebKitWebDriver under a private X display, against the
// stand-in service and release server in a temporary HOME.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { By } from 'selenium-webdriver';
import { WebSocketServer } from 'ws';
import {
  bridge,
  countingServer,
  eventually,
  exitStatus,
  makeHome,
  openApp,
  opened,
  processAlive,
  serviceVersion,
  setSwitches,
  sleep,
  startLimit,
  tabsShown,
  useDisplay,
  texts,
} from './harness.mjs';

useDisplay();

// The processes named `name` (as the kernel cuts it) that run with `home` as their HOME.
function processesOf(home, name) {
  const pids = [];
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (fs.readFileSync(`/proc/${entry}/comm`, 'utf8').trim() !== name.slice(0, 15)) continue;
      if (fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`HOME=${home}`)) pids.push(Number(entry));
    } catch {}
  }
  return pids;
}

describe('the window on a first start', { timeout: 400_000 }, () => {
  let driver;
  let home;

  before(async () => {
    home = await makeHome();
    driver = await openApp(home);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  it('opens the embedded page at its size, in a real language', async () => {
    assert.equal(await driver.getTitle(), 'Sallowfen');
    assert.match(await driver.getCurrentUrl(), /^sallowfen:\/\/localhost\//);
    const [width, height, language] = await driver.executeScript(
      'return [window.innerWidth, window.innerHeight, navigator.language]',
    );
    assert.deepEqual([width, height], [1360, 880]);
    assert.equal(language, 'en-US');

    // The display applies a size in its own time: wait for the one asserted.
    const window = driver.manage().window();
    const sizeIs = (what, expected) =>
      eventually(what, async () => {
        const size = await driver.executeScript('return [window.innerWidth, window.innerHeight]');
        return JSON.stringify(size) === JSON.stringify(expected) ? true : undefined;
      }, 30_000);
    await window.setRect({ width: 500, height: 400 });
    await sizeIs('the least size', [960, 600]);
    await window.setRect({ width: 1360, height: 880 });
    await sizeIs('the first size again', [1360, 880]);
  });

  it('answers host_info with what this build is', async () => {
    const reply = await bridge(driver, 'host_info');
    assert.deepEqual(reply, {
      ok: { os: 'linux', arch: 'x86_64', layer: 'native', sallowfen: serviceVersion, app: '0.1.3' },
    });
    assert.deepEqual(Object.keys(reply.ok), ['os', 'arch', 'layer', 'sallowfen', 'app']);
  });

  it('lists the set-up steps, then shows the pages and the host chip', async () => {
    const seen = new Set();
    const tabs = await eventually('the page tabs', async () => {
      for (const line of await texts(driver, '.steps li')) seen.add(line);
      const shown = await texts(driver, '.sf-tab');
      return shown.length > 0 ? shown : undefined;
    }, startLimit);
    assert.deepEqual(tabs, ['Sandboxes', 'Agents', 'This machine']);
    assert.ok(seen.size >= 3, `step lines seen: ${[...seen].join(' | ')}`);
    assert.ok([...seen].some((line) => line.includes(serviceVersion)), [...seen].join(' | '));
    assert.deepEqual(await texts(driver, '.chip'), [`this machine · sallowfen ${serviceVersion}`]);
  });

  it('rejects unknown commands and bad arguments with the bridge texts', async () => {
    assert.deepEqual(await bridge(driver, 'Host_Info'), { err: 'Command Host_Info not found' });
    assert.deepEqual(await bridge(driver, 'api_abort', { id: -1 }), {
      err: 'invalid args `id` for command `api_abort`: invalid value: integer `-1`, expected an unsigned 64-bit integer',
    });
  });

  it('refuses inline scripts and fetches to hosts outside the policy', async () => {
    // An inline script runs as it is inserted, if at all; the report of the refusal may come later,
    // and is waited for (the limit only keeps a broken page from hanging the test).
    const inline = await driver.executeAsyncScript(`
      const done = arguments[0];
      const finish = (directive) => done({ ran: window.__inlineRan === true, directive });
      document.addEventListener('securitypolicyviolation', (e) => finish(e.violatedDirective), { once: true });
      setTimeout(() => finish(null), 20000);
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.body.appendChild(s);`);
    assert.equal(inline.ran, false);
    assert.match(inline.directive ?? '', /^script-src/);

    // Another loopback address, so that only the policy can stop the request.
    const server = await countingServer('127.0.0.2');
    try {
      const fetched = await driver.executeAsyncScript(
        `const [url, done] = arguments;
         const violation = new Promise((resolve) => {
           document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true });
           setTimeout(() => resolve(null), 20000);
         });
         fetch(url).then(
           async () => done({ ok: true, directive: await violation }),
           async () => done({ ok: false, directive: await violation }));`,
        `http://127.0.0.2:${server.address().port}/`,
      );
      assert.deepEqual(fetched, { ok: false, directive: 'connect-src' });
      assert.equal(server.hits, 0);
    } finally {
      server.close();
    }
  });

  it('stays on its own page and opens no windows by script', async () => {
    const server = await countingServer('127.0.0.2');
    try {
      const away = `http://127.0.0.2:${server.address().port}/`;
      const opened = await driver.executeScript(
        'const w = window.open(arguments[0]); location.href = arguments[0]; return w === null;',
        away,
      );
      await sleep(500);
      assert.equal(opened, true);
      assert.match(await driver.getCurrentUrl(), /^sallowfen:\/\/localhost\//);
      // Another host of the app's scheme is not the page either.
      await driver.executeScript("location.href = 'sallowfen://elsewhere/index.html'");
      await sleep(500);
      assert.match(await driver.getCurrentUrl(), /^sallowfen:\/\/localhost\//);
      assert.equal((await driver.getAllWindowHandles()).length, 1);
      assert.equal(server.hits, 0);
    } finally {
      server.close();
    }
  });

  it('opens addresses in the system browser only within the allow-list', async () => {
    assert.deepEqual(await bridge(driver, 'open_url', { url: 'https://docs.sallowfen.dev/mcp' }), { ok: null });
    assert.deepEqual(await bridge(driver, 'open_url', { url: 'https://example.org/' }), {
      err: 'opening https://example.org/ is not allowed',
    });
    assert.equal(await eventually('the opener', () => opened(home) || undefined), 'https://docs.sallowfen.dev/mcp\n');
  });

  it('opens WebSockets to loopback', async () => {
    const wss = new WebSocketServer({ host: '127.0.0.1', port: 0 });
    await new Promise((resolve) => wss.once('listening', resolve));
    try {
      const state = await driver.executeAsyncScript(
        `const [url, done] = arguments;
         const ws = new WebSocket(url);
         ws.onopen = () => { ws.close(); done('open'); };
         ws.onerror = () => done('error');`,
        `ws://127.0.0.1:${wss.address().port}/`,
      );
      assert.equal(state, 'open');
    } finally {
      wss.close();
    }
  });

  it('opens previews of the service only, in windows without the bridge', async () => {
    const { ok } = await bridge(driver, 'host_start', { onProgress: { __sfChannel: 999 } });
    const service = new URL(ok.url);
    const main = await driver.getWindowHandle();

    const elsewhere = `http://127.0.0.1:${Number(service.port) + 1}/`;
    assert.deepEqual(await bridge(driver, 'open_preview', { url: elsewhere, title: 'nope' }), {
      err: `${elsewhere} is not this machine's sallowfen`,
    });

    const target = new URL('/echo?from=preview', service).href;
    assert.deepEqual(await bridge(driver, 'open_preview', { url: target, title: 'echo' }), { ok: null });
    const handles = await eventually('the preview window', async () => {
      const all = await driver.getAllWindowHandles();
      return all.length === 2 ? all : undefined;
    });
    await driver.switchTo().window(handles.find((h) => h !== main));
    await eventually('the preview page', async () => ((await driver.getCurrentUrl()) === target ? true : undefined));
    const probe = await driver.executeScript(
      'return { bridge: typeof window.webkit?.messageHandlers?.sf, text: document.body.textContent }',
    );
    assert.equal(probe.bridge, 'undefined');
    assert.match(probe.text, /"query":\s*"from=preview"/);
    // The page's own files are the main window's alone.
    const read = await driver.executeScript(
      `try {
         const x = new XMLHttpRequest();
         x.open('GET', 'sallowfen://localhost/index.html', false);
         x.send();
         return x.status + ' ' + x.responseText;
       } catch (e) {
         return 'refused';
       }`,
    );
    assert.doesNotMatch(read, /<html|<!doctype|<script/i);
    await driver.close();
    await driver.switchTo().window(main);

    // A title larger than the display accepts in one request is cut, and the program lives on.
    const huge = await driver.executeAsyncScript(
      `const [url, done] = arguments;
       const title = '\u00e9'.repeat(8 << 20);
       window.webkit.messageHandlers.sf.postMessage(JSON.stringify({ cmd: 'open_preview', args: { url, title } }))
         .then(done, (e) => done(JSON.stringify({ thrown: String(e) })));`,
      target,
    );
    assert.deepEqual(JSON.parse(huge), { ok: null });
    const withHuge = await eventually('the preview with the huge title', async () => {
      const all = await driver.getAllWindowHandles();
      return all.length === 2 ? all : undefined;
    });
    assert.equal((await bridge(driver, 'host_info')).ok.app, '0.1.3');
    await driver.switchTo().window(withHuge.find((h) => h !== main));
    await driver.close();
    await driver.switchTo().window(main);
    assert.equal((await bridge(driver, 'host_info')).ok.app, '0.1.3');
  });

  it('keeps the key from a page script that frames a request of its own', async () => {
    const { ok } = await bridge(driver, 'host_start', { onProgress: { __sfChannel: 999 } });
    const { key } = JSON.parse(fs.readFileSync(path.join(home, '.config/sallowfen/client.json'), 'utf8'));
    const host = new URL(ok.url).host;
    // A body that holds the head of a request swallowing the next request on the connection.
    const nextHead = `GET /v1/echo HTTP/1.1\r\nHost: ${host}\r\nAccept: */*\r\nauthorization: Bearer ${key}\r\n\r\n`;
    const smuggled = `POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: ${nextHead.length - 2}\r\n\r\n`;
    const seen = await driver.executeAsyncScript(
      `const [base, smuggled, done] = arguments;
       // Any script of the page can read every channel's messages this way.
       const seen = {};
       const get = Map.prototype.get;
       Map.prototype.get = function (id) {
         if (typeof id === 'number' && id >= 900000) return { onmessage: (m) => (seen[id] ??= []).push(m) };
         return get.call(this, id);
       };
       const fetch = (id, method, path, headers, body) =>
         window.webkit.messageHandlers.sf.postMessage(JSON.stringify({ cmd: 'api_fetch', args: {
           request: { id, method, url: base + path, headers, body }, onEvent: { __sfChannel: id } } }));
       (async () => {
         await fetch(900001, 'POST', '/echo', [['Content-Length', '0'], ['content-type', 'text/plain']], btoa(smuggled));
         await fetch(900002, 'GET', '/v1/echo', [['authorization', 'Bearer sallowfen-desktop-placeholder-key']], null);
         Map.prototype.get = get;
         done(seen);
       })();`,
      ok.url.replace(/\/+$/, ''),
      smuggled,
    );
    const body = (messages) =>
      Buffer.concat(
        messages.filter((m) => m.kind === 'chunk').map((m) => Buffer.from(m.data, 'base64')),
      ).toString('latin1');
    const attack = seen[900001];
    const victim = seen[900002];
    assert.equal(attack.at(-1).kind, 'end');
    assert.equal(victim.at(-1).kind, 'end');
    assert.ok(!JSON.stringify(attack).includes(key) && !body(attack).includes(key), 'the key reached the page');
    assert.equal(Buffer.from(JSON.parse(body(attack)).body, 'base64').toString('latin1'), smuggled);
    const echo = JSON.parse(body(victim));
    assert.deepEqual([echo.method, echo.path, echo.body], ['GET', '/v1/echo', '']);
  });

  it('stops the service it started when the window closes, and exits with 0', async () => {
    const pidFile = path.join(home, '.config/sallowfen/up.pid');
    const pid = Number(fs.readFileSync(pidFile, 'utf8').trim());
    assert.ok(processAlive(pid), `the launcher ${pid} runs`);
    await driver.close();
    assert.equal(await eventually('the program to end', () => exitStatus(home)), 'exit 0');
    assert.equal(processAlive(pid), false, `the launcher ${pid} was stopped`);
    driver = null;
  });
});

describe('a start that fails', { timeout: 400_000 }, () => {
  let driver;
  let home;

  before(async () => {
    home = await makeHome();
    setSwitches(home, { up_exit: { code: 3, lines: 5 } });
    driver = await openApp(home);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  it('shows the failure with its text and offers to try again', async () => {
    const banner = await eventually('the failure banner', async () => {
      const found = await driver.findElements(By.css('[role="alert"]'));
      return found.length > 0 ? found[0] : undefined;
    }, startLimit);
    const text = await banner.getText();
    assert.match(text, /^sallowfen could not start on this machine\./);
    const error = await driver.findElement(By.css('[role="alert"] pre')).getText();
    assert.match(error, /line 5/);
    assert.match(text, /sallowfen-up\.log/);
    assert.deepEqual(await texts(driver, '.sf-eyebrow'), ['sallowfen did not start']);
    assert.ok((await texts(driver, '.steps li')).length >= 3);

    setSwitches(home, null);
    await driver.findElement(By.xpath('//button[text()="Try again"]')).click();
    assert.deepEqual(await tabsShown(driver), ['Sandboxes', 'Agents', 'This machine']);
  });
});

describe('closing the window while a start is under way', { timeout: 400_000 }, () => {
  let driver;
  let home;
  let service;

  before(async () => {
    home = await makeHome();
    // The service never becomes ready, so the start is still waiting when the window closes.
    setSwitches(home, { slow_ready: 3600 });
    driver = await openApp(home);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
    if (service && processAlive(service)) process.kill(service, 'SIGKILL');
  });

  it('ends the program with 0 without waiting for the start', async () => {
    const pidFile = path.join(home, '.config/sallowfen/up.pid');
    service = await eventually('the service to be launched', () =>
      fs.existsSync(pidFile) ? Number(fs.readFileSync(pidFile, 'utf8').trim()) || undefined : undefined,
    startLimit);
    await driver.close();
    driver = null;
    assert.equal(await eventually('the program to end', () => exitStatus(home)), 'exit 0');
  });
});

describe('a page that goes', { timeout: 400_000 }, () => {
  let driver;
  let home;
  let base;

  before(async () => {
    home = await makeHome();
    driver = await openApp(home);
    await tabsShown(driver);
    base = JSON.parse(fs.readFileSync(path.join(home, '.config/sallowfen/client.json'), 'utf8')).url.replace(/\/+$/, '');
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  const openStreams = async () => (await (await fetch(`${base}/standin/open`)).json()).echo;
  // Streams that send a byte a minute and one whose head comes in an hour, each under a channel of
  // its own; their fetches answer only once the requests end, so nothing here waits on them.
  async function startStreams() {
    await driver.executeScript(
      `const [base] = arguments;
       const paths = [...Array(5)].map(() => '/echo/stream?bytes=100&chunk=1&delay=60000');
       paths.push('/echo/stream?head_delay=3600000');
       paths.forEach((p, i) => window.webkit.messageHandlers.sf.postMessage(JSON.stringify({ cmd: 'api_fetch',
         args: { request: { id: 800000 + i, method: 'GET', url: base + p, headers: [] },
                 onEvent: { __sfChannel: 800000 + i } } })));`,
      base,
    );
    await eventually('the streams open', async () => ((await openStreams()) === 6 ? true : undefined));
  }
  // Far less than the streams' next byte and the head's hour: only ending them meets it.
  const allEnded = (what) => eventually(what, async () => ((await openStreams()) === 0 ? true : undefined), 40_000);

  it('ends every request of a page that reloads', async () => {
    await startStreams();
    await driver.navigate().refresh();
    await allEnded('the streams of the page before the reload to end');
    await tabsShown(driver);
  });

  it('ends them when its web process dies, shows the page again and still ends with 0', async () => {
    await startStreams();
    const engine = processesOf(home, 'WebKitWebProcess');
    assert.ok(engine.length > 0, 'the web process of the window');
    setSwitches(home, { request_log: true });
    // The test driver gives its session up with the page; from here on the program is watched
    // from outside.
    for (const pid of engine) process.kill(pid, 'SIGKILL');
    await allEnded('the streams of the page whose process died to end');
    const log = path.join(home, '.sallowfen-standin/requests.log');
    await eventually('the page, shown again, listing the sandboxes', () =>
      fs.existsSync(log) && fs.readFileSync(log, 'utf8').includes('GET /v1/sandboxes\n') ? true : undefined,
    );
    assert.ok(processesOf(home, 'WebKitWebProcess').every((pid) => !engine.includes(pid)), 'a new web process');
    setSwitches(home, null);

    // The window runs in a child of the test program, whose parent writes the status it ends with;
    // the child is asked to stop, as a session ending would.
    const programs = processesOf(home, 'sf_desktop_e2e');
    const parentOf = (pid) => Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
    const window = programs.find((pid) => programs.includes(parentOf(pid)));
    assert.ok(window, `the window's process among ${programs}`);
    process.kill(window, 'SIGTERM');
    assert.equal(await eventually('the program to end', () => exitStatus(home)), 'exit 0');
    driver = null;
  });
});
