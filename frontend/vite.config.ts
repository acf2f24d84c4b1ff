import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The output is embedded into the program and served from memory under a strict
// content-security policy, so it must stay small, plain and reproducible:
// no public folder, no source maps, no manifest, one stylesheet.
export default defineConfig({
  plugins: [react()],
  base: '/',
  publicDir: false,
  server: { host: 'localhost', port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    sourcemap: false,
    manifest: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    reportCompressedSize: false,
  },
});
