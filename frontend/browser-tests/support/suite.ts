import { afterAll, afterEach, beforeAll } from 'vitest';
import { launchBrowser, type TestBrowser, type TrackedPage } from './browser';
import { loadPage, type OpenOptions } from './pages';
import { startPageServer, type PageServer } from './server';

export interface BrowserSuite {
  /** The file's browser and page server, ready inside its tests. */
  readonly browser: TestBrowser;
  readonly server: PageServer;
  /** A new page, not loaded yet; it is closed when the test ends. */
  newPage(options?: Parameters<TestBrowser['newPage']>[0], owner?: TestBrowser): Promise<TrackedPage>;
  /** A new page with path loaded (see loadPage), in the file's browser or in `owner`; closed when the test ends. */
  open(path: string, options?: OpenOptions, owner?: TestBrowser): Promise<TrackedPage>;
}

/**
 * One page server and one browser for the test file, and the pages of each test closed after
 * it. Call at the top of the file.
 */
export function useBrowserSuite(): BrowserSuite {
  let server: PageServer | undefined;
  let browser: TestBrowser | undefined;
  let opened: TrackedPage[] = [];

  beforeAll(async () => {
    server = await startPageServer();
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });
  afterEach(async () => {
    // A page of a browser that the test already closed is gone with it.
    await Promise.all(opened.map(({ page }) => page.close().catch(() => {})));
    opened = [];
  });

  const suite: BrowserSuite = {
    get browser() {
      if (!browser) throw new Error('the browser starts in beforeAll');
      return browser;
    },
    get server() {
      if (!server) throw new Error('the page server starts in beforeAll');
      return server;
    },
    async newPage(options, owner) {
      const tracked = await (owner ?? suite.browser).newPage(options);
      opened.push(tracked);
      return tracked;
    },
    async open(path, { shell, reducedMotion, ...load } = {}, owner) {
      const tracked = await suite.newPage({ shell, reducedMotion }, owner);
      await loadPage(tracked, suite.server, path, load);
      return tracked;
    },
  };
  return suite;
}
