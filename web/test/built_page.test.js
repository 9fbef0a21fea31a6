// The built page (dist/, made by `npm run build`) as the window first receives it: the shell's
// first frame already in it and styled, and nothing that holds the parse up or runs inline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const dist = path.join(path.dirname(fileURLToPath(import.meta.url)), '../dist');
const built = fs.existsSync(path.join(dist, 'index.html'));
const page = built ? fs.readFileSync(path.join(dist, 'index.html'), 'utf8') : '';
const skip = built ? false : 'the page is not built';

const tags = (name) => [...page.matchAll(new RegExp(`<${name}\\b[^>]*>`, 'g'))].map((m) => m[0]);

test('the page arrives with the start screen in the shell, before any script has run', { skip }, () => {
  const app = page.match(/<div id="app">([\s\S]*)<\/div>\s*<\/body>/)?.[1] ?? '';
  for (const text of ['getting sallowfen running', 'Setting up this machine.', 'no administrator rights.']) {
    assert.ok(app.includes(text), text);
  }
  assert.match(app, /^<!--\[-->/, 'the markers hydration reads');
  assert.match(app, /<header class="nav"><span class="sf-logo"/);
  assert.match(app, /<div class="scene[^"]*" style="height: 260px;"><\/div>/);
  assert.doesNotMatch(app, /class="sf-tab"/, 'no tabs before the start has ended');
});

test('no script holds the parse up or runs inline; the first frame is styled without the app', { skip }, () => {
  const scripts = tags('script');
  assert.ok(scripts.every((s) => / src="/.test(s)), scripts.join('\n'));
  assert.deepEqual(
    scripts.map((s) => [/type="module"/.test(s), / async\b/.test(s), / defer\b/.test(s)]),
    [[false, false, true], [true, true, false]],
    scripts.join('\n'),
  );

  const sheets = tags('link').filter((l) => /rel="stylesheet"/.test(l));
  const own = sheets.map((l) => l.match(/href="(\/assets\/[^"]+\.css)"/)?.[1]).filter(Boolean);
  assert.equal(own.length, 1, sheets.join('\n'));
  const css = fs.readFileSync(path.join(dist, own[0]), 'utf8');
  const scoped = page.match(/<section class="start (svelte-[a-z0-9]+)"/)?.[1];
  assert.ok(scoped, 'the start screen has its scoped class');
  assert.ok(css.includes(`.start.${scoped}`), `${own[0]} styles .start.${scoped}`);
});
