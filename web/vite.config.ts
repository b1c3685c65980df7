import { copyFileSync, mkdirSync, statSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { defineConfig, type Plugin } from 'vite';
import react from '@vitejs/plugin-react';

const here = dirname(fileURLToPath(import.meta.url));

/**
 * The interface font is the Pretendard variable font under its own name,
 * with its licence beside it. Both are copied from the npm package into the
 * public folder, so that the dev server and the build serve them at
 * /fonts/... like any other static file.
 */
function interfaceFont(): Plugin {
  const files: Array<[string, string]> = [
    ['node_modules/pretendard/dist/web/variable/woff2/PretendardVariable.woff2', 'public/fonts/CorvellaUI-Variable.woff2'],
    ['node_modules/pretendard/dist/LICENSE.txt', 'public/fonts/Pretendard-OFL.txt'],
  ];
  return {
    name: 'corvella-interface-font',
    config() {
      for (const [from, to] of files) {
        const source = resolve(here, from);
        const target = resolve(here, to);
        const fresh = (() => {
          try {
            return statSync(target).mtimeMs >= statSync(source).mtimeMs;
          } catch {
            return false;
          }
        })();
        if (fresh) continue;
        mkdirSync(dirname(target), { recursive: true });
        copyFileSync(source, target);
      }
    },
  };
}

// The build output in dist/ is embedded into the desktop program, which
// serves it from its own scheme; relative asset paths keep it origin-neutral.
export default defineConfig({
  base: './',
  plugins: [interfaceFont(), react()],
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
