// Writes the shell's first frame (the start screen as it shows before the start has reported
// anything) into the built page's <div id="app">, after `vite build`, so that the window paints it
// while the page's script is still loading; the script then hydrates it. Only static markup: the
// content-security policy admits no inline script.
//   node prerender.js [OUT_DIR]   (default: dist)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { build } from 'vite';
import { render } from 'svelte/server';

const web = path.dirname(fileURLToPath(import.meta.url));
const page = path.join(path.resolve(web, process.argv[2] ?? 'dist'), 'index.html');
const slot = '<div id="app"></div>';
// Inside node_modules, so that the server build's imports of svelte find the same copy as this.
const serverDir = path.join(web, 'node_modules/.prerender');

await build({
  root: web,
  configFile: path.join(web, 'vite.config.js'),
  logLevel: 'warn',
  build: {
    ssr: path.join(web, 'src/AppShell.svelte'),
    outDir: serverDir,
    emptyOutDir: true,
    rollupOptions: { output: { entryFileNames: 'AppShell.js' } },
  },
});
const { default: AppShell } = await import(pathToFileURL(path.join(serverDir, 'AppShell.js')));
const { body } = render(AppShell);

const html = fs.readFileSync(page, 'utf8');
if (html.split(slot).length !== 2) throw new Error(`${page}: expected one empty ${slot}`);
fs.writeFileSync(page, html.replace(slot, () => `<div id="app">${body}</div>`));
