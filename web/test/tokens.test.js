// The design tokens as the style sheet declares them: every name with its value in the dark and
// the light theme, the sizes, the font stacks and faces, and the type classes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const css = fs.readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '../brand/tokens.css'), 'utf8')
  .replace(/\/\*[\s\S]*?\*\//g, '');

// Each rule as {selector, declarations: [[name, value]]}, in order.
const rules = [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map(([, selector, body]) => ({
  selector: selector.trim().replace(/\s+/g, ' '),
  declarations: body
    .split(';')
    .map((d) => d.trim())
    .filter(Boolean)
    .map((d) => [d.slice(0, d.indexOf(':')).trim(), d.slice(d.indexOf(':') + 1).trim()]),
}));

// The custom properties in force on a root element of the given theme.
function tokensOf(theme) {
  const applies = (selector) =>
    selector.split(',').map((s) => s.trim()).some((s) => s === ':root' || s === `[data-theme="${theme}"]`);
  const tokens = {};
  for (const rule of rules.filter((r) => applies(r.selector))) {
    for (const [name, value] of rule.declarations) if (name.startsWith('--')) tokens[name] = value;
  }
  return tokens;
}

// name, dark, light ("same" when both themes share it).
const same = 'same';
const colours = [
  ['--bg', '#0A1150', '#F3F2ED'],
  ['--surface', '#0E185F', '#FFFFFF'],
  ['--surface-sunk', '#070C3D', '#E9E8E1'],
  ['--surface-hover', '#16237A', '#E0DFD6'],
  ['--ink', '#F3EEDD', '#0A1150'],
  ['--ink-muted', '#AAB3E6', '#3A4080'],
  ['--ink-subtle', '#8792D2', '#585E94'],
  ['--ink-inverse', '#0A1150', '#F3EEDD'],
  ['--border', '#1C2A80', '#D8D7CE'],
  ['--border-strong', '#2E3DA0', '#B5B4A9'],
  ['--border-control', '#6F7BC4', '#6A6F9A'],
  ['--coral', '#E02A1B', same],
  ['--coral-bright', '#FF3B2F', same],
  ['--coral-deep', '#A81A0F', same],
  ['--on-coral', '#FFFFFF', same],
  ['--coral-ink', '#FF7B69', '#B81D10'],
  ['--coral-soft', '#3A1240', '#FBDCD7'],
  ['--sea', '#2F6BFF', same],
  ['--sea-deep', '#1B3FC2', same],
  ['--sea-ink', '#86AEFF', '#1D47C8'],
  ['--sea-soft', '#13246E', '#DCE5FF'],
  ['--foam', '#E8EEFF', same],
  ['--pincher', '#9B5CFF', same],
  ['--pincher-ink', '#C7A6FF', '#5B23B8'],
  ['--pincher-soft', '#22195E', '#E8DDFF'],
  ['--kraft', '#F2912B', same],
  ['--kraft-soft', '#2A1F4E', '#FBE6CC'],
  ['--sand', '#F3EEDD', same],
  ['--sun', '#FFD23F', same],
  ['--glass', '#4DE3D0', '#087063'],
  ['--glass-soft', '#0B2E5C', '#D3F3EE'],
  ['--danger', '#FF6B7A', '#B0142C'],
  ['--danger-soft', '#3A1240', '#FADADF'],
  ['--warning', '#FFD23F', '#7A4600'],
  ['--focus', '#FFD23F', '#1D47C8'],
  ['--shadow-pixel', '4px 4px 0 #02051C', '4px 4px 0 #0A1150'],
  ['--term-bg', '#050A2E', same],
  ['--term-ink', '#F3EEDD', same],
  ['--term-muted', '#8792D2', same],
  ['--term-prompt', '#FF5A47', same],
  ['--term-claw', '#C7A6FF', same],
  ['--term-box', '#FFA94D', same],
  ['--term-error', '#FF6B7A', same],
  ['--term-ok', '#4DE3D0', same],
  ['--code-bg', '#050A2E', same],
  ['--code-keyword', '#C7A6FF', same],
  ['--code-string', '#FFB866', same],
  ['--code-fn', '#4DE3D0', same],
  ['--code-comment', '#8792D2', same],
];
const shared = [
  ['--font-display', '"Redaction 50", Georgia, serif'],
  ['--font-heading', '"Redaction 20", Georgia, serif'],
  ['--font-sans', '"Schibsted Grotesk", ui-sans-serif, system-ui, sans-serif'],
  ['--font-mono', '"Departure Mono", ui-monospace, "SF Mono", Menlo, monospace'],
  ['--space-1', '4px'],
  ['--space-2', '8px'],
  ['--space-3', '12px'],
  ['--space-4', '16px'],
  ['--space-5', '20px'],
  ['--space-6', '24px'],
  ['--space-8', '32px'],
  ['--space-12', '48px'],
  ['--space-16', '64px'],
  ['--space-22', '88px'],
  ['--radius-0', '0px'],
  ['--radius-pill', '999px'],
  ['--control-sm', '28px'],
  ['--control-md', '36px'],
  ['--control-lg', '44px'],
  ['--topnav-height', '64px'],
  ['--sidebar-width', '248px'],
  ['--content-max', '1200px'],
  ['--prose-max', '720px'],
  ['--pixel', '4px'],
  ['--bp-sm', '560px'],
  ['--bp-md', '900px'],
  ['--bp-lg', '1200px'],
];

test('every token has its name and its value in each theme, and there are no others', () => {
  const expected = {
    dark: Object.fromEntries([...colours.map(([name, dark]) => [name, dark]), ...shared]),
    light: Object.fromEntries([...colours.map(([name, dark, light]) => [name, light === same ? dark : light]), ...shared]),
  };
  for (const theme of ['dark', 'light']) assert.deepEqual(tokensOf(theme), expected[theme], theme);
});

test('the fonts are declared with their files, weights and swap', () => {
  const faces = rules
    .filter((r) => r.selector === '@font-face')
    .map((r) => Object.fromEntries(r.declarations))
    .map((f) => [f['font-family'], f.src, f['font-weight'], f['font-display']]);
  const face = (family, file, weight) => [`"${family}"`, `url("fonts/${file}") format("woff2")`, weight, 'swap'];
  assert.deepEqual(faces, [
    face('Redaction 50', 'Redaction50-Regular.woff2', '400'),
    face('Redaction 50', 'Redaction50-Bold.woff2', '700'),
    face('Redaction 20', 'Redaction20-Regular.woff2', '400'),
    face('Redaction 20', 'Redaction20-Bold.woff2', '700'),
    face('Schibsted Grotesk', 'SchibstedGrotesk-Variable.woff2', '400 900'),
    face('Departure Mono', 'DepartureMono-Regular.woff2', '400'),
  ]);
});

test('the type classes set family, size, line height, weight and letter spacing', () => {
  const classes = [
    ['display-xl', 'display', '84px', '80px', '400', '-1.5px'],
    ['display', 'display', '56px', '56px', '400', '-0.8px'],
    ['h1', 'heading', '40px', '44px', '400', '-0.5px'],
    ['h2', 'heading', '28px', '34px', '400', '-0.3px'],
    ['h3', 'sans', '17px', '24px', '650', 'normal'],
    ['body-lg', 'sans', '18px', '28px', '400', 'normal'],
    ['body', 'sans', '15px', '24px', '400', 'normal'],
    ['body-sm', 'sans', '13px', '20px', '400', 'normal'],
    ['label', 'mono', '13px', '16px', '400', 'normal'],
    ['eyebrow', 'mono', '13px', '16px', '400', 'normal'],
    ['code', 'mono', '13px', '20px', '400', 'normal'],
  ];
  for (const [name, family, size, lineHeight, weight, spacing] of classes) {
    const rule = rules.find((r) => r.selector === `.${name}`);
    assert.ok(rule, name);
    assert.deepEqual(Object.fromEntries(rule.declarations), {
      'font-family': `var(--font-${family})`,
      'font-size': size,
      'line-height': lineHeight,
      'font-weight': weight,
      'letter-spacing': spacing,
    }, name);
  }
});
