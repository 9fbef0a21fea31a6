import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The build is compiled into the executable and served from the app's own scheme; the
// content-security policy admits scripts only from there, so nothing may be inlined.
export default defineConfig({
  plugins: [svelte()],
  build: {
    assetsInlineLimit: 0,
    // One style sheet, linked from the page, so that the prerendered first frame is styled before
    // the app's code (loaded after the first paint) arrives.
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
  },
});
