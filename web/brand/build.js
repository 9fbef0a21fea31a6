// Builds the design system's fixed-name files into the page's output, after `vite build`:
//   brand/tokens.css, brand/components/bundle.css (with the status pips), brand/components/bundle.js
//   (the scene engine as one classic script), brand/fonts/ (from the font packages, with their
//   licences) and the favicon.
//   node brand/build.js [OUT_DIR]   (default: dist)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { faviconSvg, pipCss } from './pips.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.dirname(here);
const out = path.resolve(web, process.argv[2] ?? 'dist');
const modules = path.join(web, 'node_modules');

// The fonts under the names the style sheets use. Redaction 50 has no package of its own: the
// nearest cut that has one (Redaction 35) is shipped under its names.
const FONTS = [
  ['Redaction50-Regular.woff2', '@fontsource/redaction-35/files/redaction-35-latin-400-normal.woff2'],
  ['Redaction50-Bold.woff2', '@fontsource/redaction-35/files/redaction-35-latin-700-normal.woff2'],
  ['Redaction20-Regular.woff2', '@fontsource/redaction-20/files/redaction-20-latin-400-normal.woff2'],
  ['Redaction20-Bold.woff2', '@fontsource/redaction-20/files/redaction-20-latin-700-normal.woff2'],
  ['SchibstedGrotesk-Variable.woff2', '@fontsource-variable/schibsted-grotesk/files/schibsted-grotesk-latin-wght-normal.woff2'],
  ['DepartureMono-Regular.woff2', '@proj-airi/font-departure-mono/dist/files/DepartureMono-Regular.woff2'],
];
const LICENCES = [
  ['LICENSE-Redaction.txt', '@fontsource/redaction-20/LICENSE'],
  ['LICENSE-SchibstedGrotesk.txt', '@fontsource-variable/schibsted-grotesk/LICENSE'],
  ['LICENSE-DepartureMono.txt', '@proj-airi/font-departure-mono/LICENSE'],
];

const brand = path.join(out, 'brand');
fs.mkdirSync(path.join(brand, 'components'), { recursive: true });
fs.mkdirSync(path.join(brand, 'fonts'), { recursive: true });

fs.copyFileSync(path.join(here, 'tokens.css'), path.join(brand, 'tokens.css'));
fs.writeFileSync(
  path.join(brand, 'components/bundle.css'),
  `${fs.readFileSync(path.join(here, 'components.css'), 'utf8')}\n/* Status pips */\n${pipCss()}`,
);
for (const [name, from] of [...FONTS, ...LICENCES]) {
  fs.copyFileSync(path.join(modules, from), path.join(brand, 'fonts', name));
}
fs.writeFileSync(path.join(out, 'favicon.svg'), faviconSvg());

await build({
  configFile: false,
  publicDir: false,
  logLevel: 'warn',
  root: here,
  build: {
    outDir: path.join(brand, 'components'),
    emptyOutDir: false,
    copyPublicDir: false,
    lib: {
      entry: path.join(here, 'scene/index.js'),
      formats: ['iife'],
      name: 'SallowfenDesignSystem',
      fileName: () => 'bundle.js',
    },
  },
});
