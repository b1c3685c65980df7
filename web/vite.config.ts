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
    environment: 'jsdom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
  },
});
