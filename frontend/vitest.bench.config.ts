import { defineConfig } from 'vitest/config';
import browser from './vitest.browser.config';

// The page's benchmarks in Debian's Chromium (bench/page_search.sh): the browser tests' set-up,
// their own files only.
export default defineConfig({ test: { ...browser.test, include: ['browser-bench/**/*.bench.ts'] } });
