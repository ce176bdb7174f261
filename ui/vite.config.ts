import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

// The media server appends "?v=<stamp>" to bare script and style names of index.html, and the
// interface stamp looks only at the files directly in the folder: so the build writes flat,
// stable names (app.js, app.css) and the page refers to them without "./".
function bareAssetNames(): Plugin {
  return {
    name: 'corvane-bare-asset-names',
    transformIndexHtml: {
      order: 'post',
      handler: (html) => html.replace(/(src|href)="\.\/([\w-]+\.(?:js|css))"/g, '$1="$2"'),
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [bareAssetNames()],
  oxc: { jsx: { runtime: 'automatic', importSource: 'preact' } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2020',
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: '[name].js',
        assetFileNames: (info) =>
          (info.names?.[0] ?? '').endsWith('.css') ? 'app.css' : '[name][extname]',
      },
    },
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
  },
});
