import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The build output in dist/ is embedded into the desktop program, which
// serves it from its own scheme; relative asset paths keep it origin-neutral.
export default defineConfig({
  base: './',
  plugins: [react()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    chunkSizeWarningLimit: 2048,
  },
  server: { port: 1420, strictPort: true },
  test: {
    // A file that tests plain functions names `node` in its first line
    // (`// @vitest-environment node`): it starts without a page, which is
    // most of what such a file costs.
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    // A test that takes a second alone can take many on a loaded machine;
    // the limit only ends one that hangs. Tests of real shells set more.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
