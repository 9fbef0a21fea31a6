// The sandboxes page and the page's service client in the real window, against the stand-in
// service: creation through the dialog, the filter, the selection, the list's answers and the key.
//
// The page keeps its client to itself, so the test watches it from outside: it wraps the command
// bridge's postMessage (every request the page sends and every answer it gets), the base64
// decoder the client reads bodies with, and the response constructor. To reach an answer the page
// would not ask for (an echo, a refusal, a broken body), it points one of the page's own list
// refreshes elsewhere; to see what the page does while a request waits, it holds requests back
// until the test lets them go.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';
import { By, Key } from 'selenium-webdriver';
import {
  eventually,
  makeHome,
  openApp,
  screenshot,
  setSwitches,
  sleep,
  shellShown,
  tabsShown,
  terminalText as shownTerminalText,
  texts,
  useDisplay,
} from './harness.mjs';

const placeholderKey = 'sallowfen-desktop-placeholder-key';
const { iconPath } = await import(pathToFileURL(path.join(process.env.SF_SOURCE_DIR, 'web/src/lib/icons.js')).href);
const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const watchPage = `
  if (window.__sfSeen) return;
  const seen = (window.__sfSeen = { sent: [], replies: [], chunks: [], made: [], redirect: [], hold: [], release: [] });
  // Kept alive: the engine makes the handler object afresh once nothing holds it, and the patch
  // below would go with the old one.
  const handler = (window.__sfHandler = window.webkit.messageHandlers.sf);
  const post = handler.postMessage.bind(handler);
  handler.postMessage = (text) => {
    const message = JSON.parse(text);
    const request = message.args?.request;
    if (message.cmd === 'api_fetch' && seen.redirect.length > 0 && request.method === 'GET' &&
        request.url.endsWith('/v1/sandboxes')) {
      Object.assign(request, seen.redirect.shift());
      text = JSON.stringify(message);
    }
    seen.sent.push(message);
    const send = () => post(text).then((reply) => { seen.replies.push(reply); return reply; });
    const held = message.cmd === 'api_fetch' &&
      seen.hold.some(([method, suffix]) => request.method === method && request.url.endsWith(suffix));
    if (!held) return send();
    return new Promise((resolve) => seen.release.push(() => resolve(send())));
  };
  const fromBase64 = Uint8Array.fromBase64;
  Uint8Array.fromBase64 = (text, ...rest) => { seen.chunks.push(text); return fromBase64.call(Uint8Array, text, ...rest); };
  window.Response = new Proxy(window.Response, {
    construct(target, args) {
      seen.made.push({ status: args[1]?.status, hasBody: args[0] !== null && args[0] !== undefined });
      return Reflect.construct(target, args);
    },
  });`;

// The requests the page sent through the proxy: {id, method, url, headers, body (decoded)}.
const sentRequests = (driver) =>
  driver.executeScript(`return window.__sfSeen.sent.filter((m) => m.cmd === 'api_fetch').map((m) => {
    const r = m.args.request;
    return { ...r, body: r.body === null ? null : atob(r.body) };
  })`);

const rowNames = (driver) => texts(driver, '.rows .item b');
const selectedName = async (driver) => (await texts(driver, '.rows .item[aria-current="true"] b'))[0];

useDisplay();

describe('the sandboxes page', { timeout: 600_000 }, () => {
  let driver;
  let home;
  let service;

  // The service's own API, used by the test as "elsewhere": another client of the same service.
  async function api(method, apiPath, body) {
    const response = await fetch(service.url + apiPath, {
      method,
      headers: { authorization: `Bearer ${service.key}`, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    assert.ok(response.ok, `${method} ${apiPath}: ${JSON.stringify(answer)}`);
    return answer;
  }
  const listed = async () => (await api('GET', '/v1/sandboxes')).sandboxes;

  const until = (what, probe) =>
    eventually(what, probe, 30_000).catch(async (e) => {
      await screenshot(driver, `failed-${what.replace(/\W+/g, '-')}`).catch(() => {});
      throw e;
    });
  const rowsAre = (names) =>
    until(`the rows ${names}`, async () => {
      const shown = await rowNames(driver);
      return JSON.stringify(shown) === JSON.stringify(names) ? shown : undefined;
    });
  const banner = async () => (await texts(driver, '.rows [role="alert"]'))[0];

  // Empties a field the way the page notices (clear() sends no input event), then types `text`.
  async function retype(input, text) {
    await driver.executeScript(
      'arguments[0].value = ""; arguments[0].dispatchEvent(new Event("input", { bubbles: true }))',
      input,
    );
    if (text) await input.sendKeys(text);
  }

  async function openDialog() {
    await driver.findElement(By.xpath('//div[@class and contains(@class, "head")]//button[normalize-space()="New"]')).click();
    return until('the dialog', async () => (await driver.findElements(By.css('form.sf-dialog')))[0]);
  }
  async function typeName(name) {
    await retype(await driver.findElement(By.css('form.sf-dialog input[name="name"]')), name);
  }
  const submit = () => driver.findElement(By.xpath('//form//button[@type="submit"]')).click();
  const dialogShown = async () => (await driver.findElements(By.css('form.sf-dialog'))).length > 0;
  const dialogClosed = () => until('the dialog to close', async () => ((await dialogShown()) ? undefined : true));

  // Where the keyboard is: the focused element's label, and where it lies.
  const focused = () =>
    driver.executeScript(`const a = document.activeElement;
      return { text: a.getAttribute('aria-label') || a.name || a.textContent.trim(),
        where: a.closest('dialog') ? 'dialog' : a.closest('.sf-term') ? 'terminal' : a === document.body ? 'nothing' : 'page' };`);
  // Presses one key, with Shift when `shift`.
  async function press(key, shift = false) {
    const keys = driver.actions();
    if (shift) keys.keyDown(Key.SHIFT);
    keys.sendKeys(key);
    if (shift) keys.keyUp(Key.SHIFT);
    await keys.perform();
  }
  // Opens the dialog from the keyboard: the user on "New", then Enter.
  async function openDialogByKeyboard() {
    await driver.executeScript(`[...document.querySelectorAll('.head button')].find((b) => b.textContent.trim() === 'New').focus()`);
    await press(Key.ENTER);
    await until('the dialog', async () => ((await dialogShown()) ? true : undefined));
  }
  const folderOf = (id) => path.join(home, '.local/share/sallowfen-standin/sandboxes', id);
  // The shown pane's terminal, once its shell is there.
  const terminalReady = (name) => until(`the terminal of ${name}`, async () => ((await shellShown(driver)) === name ? true : undefined));
  const terminalText = () => shownTerminalText(driver);
  const creations = async () =>
    (await sentRequests(driver)).filter((r) => r.method === 'POST' && r.url === `${service.url}/v1/sandboxes`);

  before(async () => {
    home = await makeHome();
    setSwitches(home, { log_requests: true });
    driver = await openApp(home);
    await tabsShown(driver);
    service = JSON.parse(fs.readFileSync(path.join(home, '.config/sallowfen/client.json'), 'utf8'));
    await driver.executeScript(watchPage);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  it('opens the dialog from the empty state, and both buttons that open it carry the new icon', async () => {
    await until('the empty page', async () => ((await texts(driver, '.sf-empty__title'))[0] === 'No sandboxes yet' ? true : undefined));
    const icons = await driver.executeScript(`
      return [...document.querySelectorAll('.list button')]
        .filter((b) => ['New', 'New sandbox'].includes(b.textContent.trim()))
        .map((b) => [b.textContent.trim(), b.querySelector('svg.sf-icon path')?.getAttribute('d') ?? null]);`);
    assert.deepEqual(icons, [['New', iconPath('new')], ['New sandbox', iconPath('new')]]);
    await driver.findElement(By.xpath('//div[contains(@class, "sf-empty")]//button[normalize-space()="New sandbox"]')).click();
    await until('the dialog', async () => ((await texts(driver, 'form.sf-dialog .sf-dialog__title'))[0] === 'New sandbox' ? true : undefined));
    await driver.findElement(By.xpath('//form//button[normalize-space()="Cancel"]')).click();
    await until('the dialog to close', async () => ((await driver.findElements(By.css('form.sf-dialog'))).length === 0 ? true : undefined));
  });

  it('creates a sandbox through the dialog with its default name, selected and listed first', async () => {
    await until('the empty page', async () => ((await texts(driver, '.sf-empty__title'))[0] === 'No sandboxes yet' ? true : undefined));
    await screenshot(driver, 'sandboxes-empty');
    await openDialog();
    const options = await until('the templates', async () => {
      const found = await texts(driver, 'form.sf-dialog select option');
      return found.length > 1 ? found : undefined;
    });
    assert.deepEqual(options, ["none · this machine's default", 'blank', 'python-web']);
    const name = await driver.findElement(By.css('form.sf-dialog input[name="name"]')).getAttribute('value');
    assert.match(name, /^box-[a-z0-9]{1,4}$/);
    await screenshot(driver, 'sandboxes-dialog');
    await submit();
    await until('the dialog to close', async () => ((await driver.findElements(By.css('form.sf-dialog'))).length === 0 ? true : undefined));

    const [post] = await creations();
    assert.deepEqual(JSON.parse(post.body), { name });
    const keys = post.headers.filter(([header]) => header === 'idempotency-key');
    assert.equal(keys.length, 1);
    assert.match(keys[0][1], uuid);
    assert.equal(await selectedName(driver), name);
    assert.equal((await rowNames(driver))[0], name);

    // A sandbox made elsewhere afterwards lists first; the selection stays.
    await api('POST', '/v1/sandboxes', { name: 'later' });
    await rowsAre(['later', name]);
    assert.equal(await selectedName(driver), name);
    await screenshot(driver, 'sandboxes-list');
  });

  it('refuses a bad name in the form, and shows the service refusing a taken one', async () => {
    await openDialog();
    const before = (await creations()).length;
    for (const bad of ['-box', 'Box1', 'box_1']) {
      await typeName(bad);
      await submit();
      assert.equal(await driver.executeScript('return document.querySelector("form.sf-dialog").checkValidity()'), false, bad);
    }
    await sleep(500);
    assert.equal((await creations()).length, before, 'no request for a name the form refuses');
    // The field says the rule it holds the name to, in the engine's message and under the field.
    const rule = 'Use lower-case letters, digits and hyphens, beginning with a letter or a digit.';
    const said = await driver.executeScript(`const input = document.querySelector('form.sf-dialog input[name="name"]');
      return { message: input.validationMessage, invalid: input.getAttribute('aria-invalid'),
        help: document.getElementById(input.getAttribute('aria-describedby'))?.textContent };`);
    assert.deepEqual(said, { message: rule, invalid: 'true', help: rule });
    await screenshot(driver, 'sandboxes-name-rule');

    await typeName('later');
    assert.deepEqual(await texts(driver, 'form.sf-dialog .sf-help'), [], 'a name that fits clears the rule');
    await submit();
    const refusal = await until('the refusal', async () => (await texts(driver, 'form.sf-dialog [role="alert"]'))[0]);
    assert.match(refusal, /^sallowfen refused it\./);
    assert.match(refusal, /a sandbox named later exists already/);
    await submit();
    const sent = await until('the second attempt', async () => {
      const found = await creations();
      return found.length === before + 2 ? found.slice(before) : undefined;
    });
    const keyOf = (request) => request.headers.find(([header]) => header === 'idempotency-key')[1];
    assert.notEqual(keyOf(sent[0]), keyOf(sent[1]));
    // The second refusal, once the dialog is no longer busy with it.
    await until('the second refusal', async () => {
      const [submitText, alert] = await driver.executeScript(`const form = document.querySelector('form.sf-dialog');
        return [form?.querySelector('button[type="submit"]').textContent, form?.querySelector('[role="alert"]')?.textContent ?? ''];`);
      return submitText === 'Create' && alert.includes('a sandbox named later exists already') ? true : undefined;
    });
    await screenshot(driver, 'sandboxes-refused');
    await driver.findElement(By.xpath('//form//button[normalize-space()="Cancel"]')).click();
  });

  it('filters by the exact text of a name, id, state or tier', async () => {
    const stopped = await api('POST', '/v1/sandboxes', { name: 'resting-one' });
    await api('POST', `/v1/sandboxes/${stopped.id}/stop`);
    const all = await rowsAre(['resting-one', 'later', (await rowNames(driver)).at(-1)]);
    const selected = await selectedName(driver);
    const filter = await driver.findElement(By.css('input[type="search"]'));
    const cases = [
      ['run', all.slice(1)],
      ['Run', []],
      ['sto', ['resting-one']],
      ['Sto', []],
      ['later', ['later']],
      [stopped.id.slice(0, 6), ['resting-one']],
      ['', all],
    ];
    for (const [text, names] of cases) {
      await retype(filter, text);
      await rowsAre(names);
      if (names.length === 0) {
        assert.equal((await texts(driver, '.sf-empty__title'))[0], 'No sandboxes yet', text);
        assert.equal((await texts(driver, '.detail h2'))[0], selected, 'the detail pane stays');
        await screenshot(driver, 'sandboxes-filtered-out');
      }
    }
  });

  it('selects the newest when the selected sandbox goes elsewhere, and nothing once none is left', async () => {
    const views = await listed();
    const middle = views.find((v) => v.name === 'later');
    await driver.findElement(By.xpath('//div[contains(@class, "rows")]//button[.//b[text()="later"]]')).click();
    assert.equal(await selectedName(driver), 'later');
    await api('DELETE', `/v1/sandboxes/${middle.id}`);
    await until('the newest to be selected', async () => ((await selectedName(driver)) === 'resting-one' ? true : undefined));

    for (const view of await listed()) await api('DELETE', `/v1/sandboxes/${view.id}`);
    await until('no selection', async () =>
      (await texts(driver, '.rows .item')).length === 0 && (await texts(driver, '.detail h2')).length === 0 ? true : undefined,
    );
  });

  it('keeps one row per id when the service answers two views with one id', async () => {
    await api('POST', '/v1/sandboxes', { name: 'twin' });
    await rowsAre(['twin']);
    setSwitches(home, { log_requests: true, duplicate_views: true });
    const lists = async () => (await sentRequests(driver)).filter((r) => r.url.endsWith('/v1/sandboxes') && r.method === 'GET').length;
    const seenBefore = await lists();
    await until('two refreshes', async () => ((await lists()) >= seenBefore + 2 ? true : undefined));
    assert.deepEqual(await rowNames(driver), ['twin']);
    assert.equal(await banner(), undefined);
    setSwitches(home, { log_requests: true });
    await api('POST', '/v1/sandboxes', { name: 'after-twins' });
    await rowsAre(['after-twins', 'twin']);
  });

  it('turns the proxy events into responses as a fetch would', async () => {
    const redirect = (change) => driver.executeScript('window.__sfSeen.redirect.push(arguments[0])', change);
    const cases = [
      [{ url: 'http://127.0.0.2:9/v1/sandboxes' }, 'refused: OtherHost'],
      [{ url: `${service.url}/echo/cut?bytes=200000` }, 'request or response body error'],
    ];
    for (const [change, message] of cases) {
      await redirect(change);
      const said = await until(message, async () => {
        const found = await banner();
        return found?.includes(message) ? found : undefined;
      });
      assert.match(said, /^The list did not load\./);
      await until('the list back', async () => ((await banner()) === undefined ? true : undefined));
    }
    await screenshot(driver, 'sandboxes-after-errors');

    const made = () => driver.executeScript('return window.__sfSeen.made.length');
    for (const [change, status] of [
      [{ url: `${service.url}/echo/status?code=204` }, 204],
      [{ url: `${service.url}/echo/status?code=304` }, 304],
    ]) {
      const from = await made();
      await redirect(change);
      const response = await until(`the ${status} answer`, async () =>
        (await driver.executeScript(
          'return window.__sfSeen.made.slice(arguments[0]).find((m) => m.status === arguments[1]) ?? null',
          from,
          status,
        )) ?? undefined,
      );
      assert.equal(response.hasBody, false, JSON.stringify(change));
    }

    const ids = (await sentRequests(driver)).map((r) => r.id);
    assert.ok(ids.length > 10);
    ids.forEach((id, i) => i > 0 && assert.equal(id, ids[i - 1] + 1, 'request numbers grow by one, never repeat'));
  });

  it('never lets the key reach the page; the key reaches the service on /v1/ paths only', async () => {
    // Read up to the NUL, these would be "GET /" with the key; whole, no client can send them.
    for (const url of [`${service.url}/v1/..\u0000`, `${service.url}/v1/%2e%2e\u0000/x`]) {
      const from = (await sentRequests(driver)).length;
      await driver.executeScript('window.__sfSeen.redirect.push(arguments[0])', { url });
      await until('the refused URL', async () =>
        (await sentRequests(driver)).slice(from).some((r) => r.url === url) ? true : undefined,
      );
      await until('the builder error', async () => ((await banner())?.includes('builder error') ? true : undefined));
      await until('the list back', async () => ((await banner()) === undefined ? true : undefined));
    }
    await driver.executeScript('window.__sfSeen.redirect.push(arguments[0], arguments[1])',
      { url: `${service.url}/echo?from=page` },
      { url: `${service.url}/v1/%2e%2e/echo?from=dots` },
    );
    await until('the echoes', async () => {
      const log = fs.readFileSync(path.join(home, '.sallowfen-standin/requests.jsonl'), 'utf8');
      return log.includes('from=dots') ? true : undefined;
    });
    // The page has the echo's answer once its body has come through the bridge.
    await until('the echo at the page', async () =>
      (await driver.executeScript('return window.__sfSeen.chunks.some((c) => atob(c).includes("from=page"))')) ? true : undefined,
    );
    const reach = await driver.executeScript(`
      const seen = window.__sfSeen;
      return JSON.stringify({
        sent: seen.sent, replies: seen.replies, bodies: seen.chunks.map((c) => atob(c)),
        dom: document.documentElement.outerHTML, cookie: document.cookie,
        local: Object.entries(localStorage), session: Object.entries(sessionStorage),
      });`);
    assert.ok(!reach.includes(service.key), 'the real key is nowhere the page can read');
    assert.ok(reach.includes(`Bearer ${placeholderKey}`), 'the page sends the placeholder');
    assert.match(reach, /\\"query\\": \\"from=page\\"/, 'the echo answered the page');

    const arrived = fs
      .readFileSync(path.join(home, '.sallowfen-standin/requests.jsonl'), 'utf8')
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line));
    const withKey = arrived.filter((r) => r.authorization.includes(`Bearer ${service.key}`));
    assert.ok(withKey.length > 5);
    for (const r of withKey) assert.match(r.path, /^\/v1\/(?!%2e)/i, r.path);
    assert.ok(!arrived.some((r) => r.path === '/' || r.path.includes('\u0000') || r.path.includes('%00')), 'a cut URL reached the service');
    for (const r of arrived.filter((r) => r.path.includes('echo?from='))) assert.deepEqual(r.authorization, [], r.path);
    assert.ok(!arrived.some((r) => r.authorization.includes(`Bearer ${placeholderKey}`)), 'the placeholder never leaves the program');
  });
  it('gives up a list that never answers after 10 s, says so, and refreshes again', async () => {
    const open = async () => (await fetch(`${service.url}/standin/open`)).json();
    const lists = async () => (await sentRequests(driver)).filter((r) => r.method === 'GET' && r.url === `${service.url}/v1/sandboxes`);
    setSwitches(home, { list_hangs: true });
    const hung = await until('a hung list request', async () => ((await open()).list === 1 ? (await lists()).at(-1) : undefined));
    const said = await eventually('the timeout banner', async () => {
      const found = await banner();
      return found?.includes('did not answer') ? found : undefined;
    }, 30_000);
    assert.match(said, /^The list did not load\.\s+sallowfen did not answer within 10 s$/);
    await screenshot(driver, 'sandboxes-list-timeout');
    const aborts = await driver.executeScript(`return window.__sfSeen.sent.filter((m) => m.cmd === 'api_abort').map((m) => m.args.id)`);
    assert.ok(aborts.includes(hung.id), 'the hung request was aborted through the proxy');
    // The ticks go on: one request at a time, each given up in turn, none left open behind it.
    await until('the next request', async () => ((await lists()).some((r) => r.id > hung.id) ? true : undefined));
    await until('one list request open at most', async () => ((await open()).list <= 1 ? true : undefined));

    setSwitches(home, { log_requests: true });
    await api('POST', '/v1/sandboxes', { name: 'after-the-hang' });
    await until('the list back', async () => ((await rowNames(driver)).includes('after-the-hang') && (await banner()) === undefined ? true : undefined));
    // Once the list is back, every hung request is gone; the next refresh's own may come and go.
    await until('no list request left hanging', async () => ((await open()).list === 0 ? true : undefined));
  });

  it('offers no template when the template list fails', async () => {
    setSwitches(home, { log_requests: true, templates_fail: true });
    const templateAsks = async () => (await sentRequests(driver)).filter((r) => r.url === `${service.url}/v1/templates`).length;
    const asked = await templateAsks();
    await openDialog();
    await until('the templates asked for', async () => ((await templateAsks()) > asked ? true : undefined));
    await sleep(1000);
    assert.equal((await driver.findElements(By.css('form.sf-dialog select'))).length, 0);
    assert.deepEqual(await texts(driver, 'form.sf-dialog [role="alert"]'), [], 'nothing is reported');
    await screenshot(driver, 'sandboxes-dialog-no-templates');
    await driver.findElement(By.xpath('//form//button[normalize-space()="Cancel"]')).click();
    setSwitches(home, { log_requests: true });
  });

  it('creates a sandbox from a template and readies its preview through the proxy before the dialog closes', async () => {
    const from = (await sentRequests(driver)).length;
    await openDialog();
    const select = await until('the templates', async () => (await driver.findElements(By.css('form.sf-dialog select')))[0]);
    await driver.executeScript(
      'arguments[0].value = "python-web"; arguments[0].dispatchEvent(new Event("change", { bubbles: true }))',
      select,
    );
    await typeName('from-template');
    await screenshot(driver, 'sandboxes-dialog-template');
    await submit();
    await eventually('the dialog to close', async () =>
      (await driver.findElements(By.css('form.sf-dialog'))).length === 0 ? true : undefined, 120_000);
    assert.deepEqual(await texts(driver, '.rows [role="alert"]'), []);
    assert.equal(await selectedName(driver), 'from-template');

    const sent = (await sentRequests(driver)).slice(from).map((r) => `${r.method} ${new URL(r.url).pathname}`);
    const view = (await listed()).find((v) => v.name === 'from-template');
    const creation = (await sentRequests(driver)).slice(from).find((r) => r.method === 'POST' && r.url === `${service.url}/v1/sandboxes`);
    assert.deepEqual(JSON.parse(creation.body), { name: 'from-template', template: 'python-web' });
    // The preview is readied through the page's proxy: the token, the agent's health, the
    // readiness check as a process and its output, then the port.
    const steps = [
      `POST /v1/sandboxes/${view.id}/token`,
      'GET /_sallowfen/health',
      'POST /_sallowfen/processes',
      'GET /_sallowfen/processes/',
      'POST /_sallowfen/ports',
    ];
    let at = sent.indexOf(`POST /v1/sandboxes`);
    for (const step of steps) {
      const next = sent.findIndex((line, i) => i > at && line.startsWith(step));
      assert.ok(next > at, `${step} after ${sent[at]}: ${sent.join(', ')}`);
      at = next;
    }
    const endpoints = (await api('GET', `/v1/sandboxes/${view.id}/endpoints`)).endpoints;
    assert.deepEqual(endpoints.map((e) => e.port), [3000]);
    const page = await (await fetch(endpoints[0].url)).text();
    assert.match(page, /hello from a sallowfen template/);
    await until('the preview count', async () => ((await texts(driver, '.dh .sf-count'))[0] === '1' ? true : undefined));
    await screenshot(driver, 'sandboxes-from-template');
  });

  it('ends a creation whose dialog was closed without closing the next one, and shows its refusal in the list', async () => {
    const hold = () => driver.executeScript(`window.__sfSeen.hold.push(['POST', '/v1/sandboxes'])`);
    const release = () => driver.executeScript('window.__sfSeen.hold.length = 0; window.__sfSeen.release.splice(0).forEach((go) => go())');
    const closeOnScrim = async () => {
      const scrim = await driver.findElement(By.css('.sf-scrim'));
      await driver.actions().move({ origin: scrim, x: -400, y: 0 }).click().perform();
      await until('the dialog to close', async () => ((await driver.findElements(By.css('form.sf-dialog'))).length === 0 ? true : undefined));
    };
    // Submits `name` in a new dialog, its creation held, and closes the dialog on the scrim.
    const submitAndClose = async (name) => {
      const before = (await creations()).length;
      await hold();
      await openDialog();
      await typeName(name);
      await submit();
      await until(`the creation of ${name} sent`, async () => ((await creations()).length === before + 1 ? true : undefined));
      await closeOnScrim();
    };
    const listRequests = async () =>
      (await sentRequests(driver)).filter((r) => r.method === 'GET' && r.url === `${service.url}/v1/sandboxes`).length;
    const dialogName = () =>
      driver.executeScript(`return document.querySelector('form.sf-dialog input[name="name"]')?.value ?? null`);

    const selected = await selectedName(driver);
    await submitAndClose('late-one');
    await openDialog();
    await typeName('typed-meanwhile');
    await release();
    await until('the late sandbox listed', async () => ((await rowNames(driver)).includes('late-one') ? true : undefined));
    // The timer refreshes only once no refresh waits, the creation's own among them: by its next
    // request the creation has ended.
    const lists = await listRequests();
    await until('the next refresh', async () => ((await listRequests()) > lists ? true : undefined));
    assert.equal(await dialogName(), 'typed-meanwhile', 'the next dialog stays open with what was typed');
    assert.equal(await selectedName(driver), selected, 'a creation whose dialog was closed moves not the selection');
    assert.deepEqual(await focused(), { text: 'name', where: 'dialog' }, 'nor the focus');
    await driver.findElement(By.xpath('//form//button[normalize-space()="Cancel"]')).click();

    await submitAndClose('late-one');
    await release();
    const said = await until('the refusal in the list', async () => {
      const found = await texts(driver, '.rows [role="alert"]');
      return found.find((text) => text.startsWith('sallowfen refused late-one.'));
    });
    assert.match(said, /^sallowfen refused late-one\.\s+a sandbox named late-one exists already\s+Dismiss$/);
    await screenshot(driver, 'sandboxes-refused-after-close');
    await driver.findElement(By.xpath('//div[contains(@class, "rows")]/div[@role="alert"]//button[normalize-space()="Dismiss"]')).click();
    await until('the refusal dismissed', async () => ((await texts(driver, '.rows [role="alert"]')).length === 0 ? true : undefined));
    assert.deepEqual(await focused(), { text: 'Filter sandboxes', where: 'page' }, 'the focus stays in the list');
    await submitAndClose('late-one');
    await release();
    await until('the refusal again', async () => ((await texts(driver, '.rows [role="alert"]')).length === 1 ? true : undefined));
    await openDialog();
    await typeName('after-the-refusal');
    await submit();
    await until('the list without the refusal', async () =>
      (await rowNames(driver)).includes('after-the-refusal') && (await texts(driver, '.rows [role="alert"]')).length === 0
        ? true
        : undefined,
    );
  });

  it('wraps a long unbroken word inside the list\'s and the dialog\'s banners', async () => {
    // Whether a banner's text or its holder reaches past their box, and how many lines the banner's
    // bold line takes.
    const fit = (banner, holder) =>
      driver.executeScript(`const banner = document.querySelector(arguments[0]);
        const holder = banner.closest(arguments[1]);
        const bold = banner.querySelector('b');
        return { overflows: banner.scrollWidth > banner.clientWidth, scrolls: holder.scrollWidth > holder.clientWidth,
          boldLines: Math.round(bold.getBoundingClientRect().height / parseFloat(getComputedStyle(banner).lineHeight)) };`,
      banner, holder);
    const wraps = { overflows: false, scrolls: false, boldLines: 1 };
    const word = 'x'.repeat(300);
    setSwitches(home, { log_requests: true, list_fails: word });
    await until('the long failure', async () => ((await banner())?.includes(word) ? true : undefined));
    assert.deepEqual(await fit('.rows [role="alert"]', '.rows'), wraps);
    assert.equal(await driver.executeScript(`return document.querySelector('.list').getBoundingClientRect().width`), 340);
    await screenshot(driver, 'sandboxes-list-long-error');
    setSwitches(home, { log_requests: true });
    await until('the list back', async () => ((await banner()) === undefined ? true : undefined));

    // A taken name of the longest kind is in the refusal.
    const taken = `l${'o'.repeat(61)}g`;
    await api('POST', '/v1/sandboxes', { name: taken });
    await openDialog();
    await typeName(taken);
    await submit();
    await until('the refusal', async () => ((await texts(driver, 'form.sf-dialog [role="alert"]'))[0]?.includes(taken) ? true : undefined));
    assert.deepEqual(await fit('form.sf-dialog [role="alert"]', 'form.sf-dialog'), wraps);
    await screenshot(driver, 'sandboxes-dialog-long-error');
    await driver.findElement(By.xpath('//form//button[normalize-space()="Cancel"]')).click();
  });

  it('holds the keyboard in the dialog: the name first, Tab and Shift+Tab inside, Escape back to New', async () => {
    await openDialogByKeyboard();
    assert.deepEqual(await focused(), { text: 'name', where: 'dialog' }, 'the name field takes the focus');
    await until('the templates', async () => ((await driver.findElements(By.css('form.sf-dialog select'))).length === 1 ? true : undefined));
    const walked = [];
    for (const back of [false, false, false, false, true, true]) {
      await press(Key.TAB, back);
      walked.push(await focused());
    }
    assert.deepEqual(walked, [
      { text: 'template', where: 'dialog' },
      { text: 'Cancel', where: 'dialog' },
      { text: 'Create', where: 'dialog' },
      { text: 'name', where: 'dialog' },
      { text: 'Create', where: 'dialog' },
      { text: 'Cancel', where: 'dialog' },
    ]);
    await press(Key.ESCAPE);
    await dialogClosed();
    assert.deepEqual(await focused(), { text: 'New', where: 'page' }, 'the focus is back on New');
  });

  it('never lets a pane rebuilt behind the dialog or the filter take the keyboard into its shell', async () => {
    const typed = 'my-name echo STOLEN > stolen.txt';
    const hold = () => driver.executeScript(`window.__sfSeen.hold.push(['POST', '/v1/sandboxes'])`);
    const release = () => driver.executeScript('window.__sfSeen.hold.length = 0; window.__sfSeen.release.splice(0).forEach((go) => go())');
    const listRequests = async () =>
      (await sentRequests(driver)).filter((r) => r.method === 'GET' && r.url === `${service.url}/v1/sandboxes`).length;
    const selectRow = async (name) => {
      await until(`the row ${name}`, async () => ((await rowNames(driver)).includes(name) ? true : undefined));
      await driver.findElement(By.xpath(`//div[contains(@class, "rows")]//button[.//b[text()="${name}"]]`)).click();
      await terminalReady(name);
    };
    const focusFilter = () => driver.findElement(By.css('input[type="search"]')).click();

    // Each cause selects a running sandbox with its shell open, lets `keyboard` put the keyboard
    // somewhere, rebuilds the pane behind it, and answers the name of the pane then shown.
    const causes = {
      'the selected sandbox deleted elsewhere': async (n, keyboard) => {
        await api('POST', '/v1/sandboxes', { name: `kept-${n}` });
        const gone = await api('POST', '/v1/sandboxes', { name: `gone-${n}` });
        await selectRow(`gone-${n}`);
        await keyboard();
        await api('DELETE', `/v1/sandboxes/${gone.id}`);
        return `kept-${n}`;
      },
      'the stopped selected sandbox started elsewhere': async (n, keyboard) => {
        const box = await api('POST', '/v1/sandboxes', { name: `woken-${n}` });
        await selectRow(`woken-${n}`);
        await api('POST', `/v1/sandboxes/${box.id}/stop`);
        await until('the shell gone', async () => ((await driver.findElements(By.css('.detail .sf-term'))).length === 0 ? true : undefined));
        await keyboard();
        await api('POST', `/v1/sandboxes/${box.id}/start`);
        return `woken-${n}`;
      },
      'a creation ending after its dialog was closed': async (n, keyboard) => {
        await api('POST', '/v1/sandboxes', { name: `shown-${n}` });
        await selectRow(`shown-${n}`);
        await hold();
        await openDialog();
        await typeName(`late-${n}`);
        const before = (await creations()).length;
        await submit();
        await until('the held creation', async () => ((await creations()).length === before + 1 ? true : undefined));
        await driver.findElement(By.xpath('//form//button[normalize-space()="Cancel"]')).click();
        await dialogClosed();
        await keyboard();
        await release();
        await until('the late sandbox listed', async () => ((await rowNames(driver)).includes(`late-${n}`) ? true : undefined));
        const lists = await listRequests();
        await until('the creation ended', async () => ((await listRequests()) > lists ? true : undefined));
        return (await selectedName(driver));
      },
    };
    const cases = [
      ['dialog', 'the selected sandbox deleted elsewhere'],
      ['dialog', 'the stopped selected sandbox started elsewhere'],
      ['dialog', 'a creation ending after its dialog was closed'],
      ['filter', 'the selected sandbox deleted elsewhere'],
      ['filter', 'the stopped selected sandbox started elsewhere'],
    ];
    for (const [n, [where, cause]] of cases.entries()) {
      const what = `${where}, ${cause}`;
      const shown = await causes[cause](n, where === 'dialog' ? openDialogByKeyboard : focusFilter);
      await terminalReady(shown);
      await driver.actions().sendKeys(typed, Key.ENTER).perform();
      if (where === 'dialog') {
        assert.deepEqual(await focused(), { text: 'name', where: 'dialog' }, what);
        assert.equal(await driver.executeScript(`return document.querySelector('form.sf-dialog input[name="name"]').value`), typed, what);
        await press(Key.ESCAPE);
        await dialogClosed();
      } else {
        assert.deepEqual(await focused(), { text: 'Filter sandboxes', where: 'page' }, what);
        assert.equal(await driver.findElement(By.css('input[type="search"]')).getAttribute('value'), typed, what);
        await retype(await driver.findElement(By.css('input[type="search"]')), '');
      }
      // What reached the shell is in it before the next line's answer.
      await driver.executeScript(`document.querySelector('.detail .xt').terminal.focus()`);
      await driver.actions().sendKeys('echo done-$((6*7))', Key.ENTER).perform();
      await until('the shell to answer', async () => ((await terminalText()).includes('\ndone-42') ? true : undefined));
      assert.ok(!(await terminalText()).includes('STOLEN'), `${what}: the shell got the keys`);
      for (const view of await listed()) assert.ok(!fs.existsSync(path.join(folderOf(view.id), 'stolen.txt')), `${what}: in ${view.name}`);
    }
  });

  it('keeps a long refusal inside the dialog, which stays in the window with its buttons', async () => {
    const refusal = (length) => 'the create_refused switch is on, so this sandbox is not made; '.repeat(60).slice(0, length);
    const cases = [
      [960, 600, 637],
      [1360, 880, 3000],
    ];
    for (const [width, height, length] of cases) {
      await driver.manage().window().setRect({ width, height });
      await until(`a window of ${width}×${height}`, async () =>
        (await driver.executeScript('return [innerWidth, innerHeight]')).join() === `${width},${height}` ? true : undefined,
      );
      setSwitches(home, { log_requests: true, create_refused: refusal(length) });
      await openDialog();
      await submit();
      await until('the refusal', async () => ((await texts(driver, 'form.sf-dialog [role="alert"] code'))[0] === refusal(length).trim() ? true : undefined));
      const where = await driver.executeScript(`const rect = (e) => { const r = e.getBoundingClientRect(); return [r.top, r.bottom, r.left, r.right]; };
        const form = document.querySelector('form.sf-dialog');
        return { dialog: rect(form), buttons: [...form.querySelectorAll('.sf-dialog__foot button')].map(rect) };`);
      const inside = ([top, bottom, left, right]) => top >= 0 && left >= 0 && bottom <= height && right <= width;
      assert.ok(inside(where.dialog), `${width}×${height}: the dialog at ${where.dialog}`);
      for (const button of where.buttons) assert.ok(inside(button), `${width}×${height}: a button at ${button}`);
      await screenshot(driver, `sandboxes-dialog-refusal-${width}x${height}`);
      // The refusal's end is reached by scrolling the dialog's body.
      const end = await driver.executeScript(`const body = document.querySelector('form.sf-dialog .sf-dialog__body');
        body.scrollTop = body.scrollHeight;
        const banner = body.querySelector('[role="alert"]').getBoundingClientRect();
        return banner.bottom <= body.getBoundingClientRect().bottom + 0.5;`);
      assert.equal(end, true, `${width}×${height}: the refusal's end in view`);
      await driver.findElement(By.xpath('//form//button[normalize-space()="Cancel"]')).click();
      await dialogClosed();
    }
    setSwitches(home, { log_requests: true });
    await driver.manage().window().setRect({ width: 1360, height: 880 });
  });
});

describe('a service whose URL ends in "//"', { timeout: 600_000 }, () => {
  let driver;
  let home;

  before(async () => {
    home = await makeHome();
    setSwitches(home, { log_requests: true, client_url_suffix: '//' });
    driver = await openApp(home);
    await tabsShown(driver);
    await driver.executeScript(watchPage);
  });
  after(async () => {
    await driver?.quit().catch(() => {});
  });

  it('sends the page requests to the /v1/ paths, with the key', async () => {
    const service = JSON.parse(fs.readFileSync(path.join(home, '.config/sallowfen/client.json'), 'utf8'));
    assert.ok(service.url.endsWith('//'), service.url);
    const base = service.url.replace(/\/+$/, '');
    await eventually('the sandbox list', async () =>
      (await texts(driver, '.sf-empty__title'))[0] === 'No sandboxes yet' ? true : undefined,
    30_000);
    assert.deepEqual(await texts(driver, '.rows [role="alert"]'), []);
    // The first load may come before the page is watched: wait for a refresh.
    const lists = await eventually('a list request the page sent', async () => {
      const seen = (await sentRequests(driver)).filter((r) => r.method === 'GET' && r.url.endsWith('/sandboxes'));
      return seen.length > 0 ? seen : undefined;
    }, 30_000);
    for (const r of lists) assert.equal(r.url, `${base}/v1/sandboxes`);
    const arrived = fs
      .readFileSync(path.join(home, '.sallowfen-standin/requests.jsonl'), 'utf8')
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line))
      .filter((r) => r.path === '/v1/sandboxes');
    assert.ok(arrived.length > 0);
    for (const r of arrived) assert.deepEqual(r.authorization, [`Bearer ${service.key}`]);
  });
});
