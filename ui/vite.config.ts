import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { compositorWithoutEval } from './build-plugins/compositorWithoutEval'

// The built page is loaded from an embedded resource scheme in the desktop window and from a
// token-guarded path in browser mode, so every asset URL must be relative to index.html.
export default defineConfig({
  base: './',
  // The 3-D extension is made to draw under the page's content policy (no string evaluation).
  plugins: [vue(), compositorWithoutEval()],
  // Workers load their file readers on demand, which needs module workers.
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // Fonts are small enough per weight; inlining them would only bloat the style sheet.
    assetsInlineLimit: 0,
  },
  test: {
    // Plain logic runs in Node; files that need a DOM ask for happy-dom in their first line.
    environment: 'node',
    include: ['src/**/*.test.ts'],
    restoreMocks: true,
    setupFiles: ['src/test-setup.ts'],
  },
})
