import type { Page, Route } from 'playwright-core';
import { SERVER_WEB_ORIGIN } from '../../src/config';
import type { LauncherSnapshot, ModEntry } from '../../src/lib/types';
import type { FakeShellSetup, TrackedPage } from './browser';
import type { PageServer } from './server';

/** The fake shell of a running core that answers the snapshot commands with `snapshot`. */
export function shellFor(snapshot: LauncherSnapshot, extra: FakeShellSetup = {}): FakeShellSetup {
  return {
    ...extra,
    answers: {
      bootstrap: snapshot,
      refresh_snapshot: snapshot,
      check_server: snapshot,
      install_state: snapshot.install,
      ...extra.answers,
    },
  };
}

export const EVENT_FEED = `${SERVER_WEB_ORIGIN}/api/v1/event/truce`;

/** Answers the server's event feed; `reply` is the JSON body, or a status code alone. */
export async function serveEventFeed(page: Page, reply: unknown | ((count: number) => unknown)): Promise<string[]> {
  const seen: string[] = [];
  await page.route(EVENT_FEED, (route: Route) => {
    seen.push(route.request().method());
    const body = typeof reply === 'function' ? (reply as (count: number) => unknown)(seen.length) : reply;
    if (typeof body === 'number') return route.fulfill({ status: body, body: '' });
    if (typeof body === 'string') return route.fulfill({ status: 200, contentType: 'application/json', body });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
  });
  return seen;
}

export interface OpenOptions {
  shell?: FakeShellSetup | null;
  reducedMotion?: boolean;
  /** Runs after the page is created and before it loads (routes, clock). */
  before?: (page: Page) => Promise<void>;
  /** Selector to wait for once loaded. */
  ready?: string;
}

/** A lazily loaded route shows its loading fallback until its module has arrived. */
export const ROUTE_MOUNTED = '.page-motion:not(:has(.route-loading))';

/**
 * Loads path into a page and waits for `ready` and for the route's own module to be
 * mounted, so what a test reads next is the page itself and not its fallback.
 */
export async function loadPage(
  tracked: TrackedPage,
  server: PageServer,
  path: string,
  { before, ready = '.app-shell' }: Pick<OpenOptions, 'before' | 'ready'> = {},
): Promise<void> {
  // The event feed is off the machine: an empty answer unless the test serves its own.
  if (path === '/' && !before) await serveEventFeed(tracked.page, 404);
  if (before) await before(tracked.page);
  await tracked.page.goto(server.origin + path);
  await tracked.page.waitForSelector(ready);
  await tracked.page.waitForSelector(ROUTE_MOUNTED);
}

export function makeMod(patch: Partial<ModEntry> = {}): ModEntry {
  const id = patch.id ?? 'create';
  return {
    id,
    displayName: 'Create',
    version: '6.0.4',
    fileName: `${id}-6.0.4.jar`,
    downloadUrl: null,
    sha256: null,
    fileSize: 1048576,
    required: false,
    toggleable: true,
    enabled: true,
    defaultEnabled: true,
    excludePlatforms: [],
    side: 'both',
    dependencies: [],
    source: 'Сборка KYV TALMA',
    license: 'MIT',
    installed: true,
    compatible: true,
    conflict: null,
    origin: 'pack',
    ...patch,
  };
}

/** A text no page may turn into markup. */
export const HOSTILE = '<img src=x onerror="window.__pwned=1"><b>bold</b>';

export async function markupFree(page: Page, scope = '.page-motion'): Promise<boolean> {
  return page.evaluate(
    (scope) =>
      document.querySelector(`${scope} img`) === null &&
      document.querySelector(`${scope} b`) === null &&
      (window as unknown as { __pwned?: number }).__pwned === undefined,
    scope,
  );
}

/**
 * Follows the side-bar link to `path` and waits until that page alone shows, its entrance done and
 * its module mounted. The page being left stays while it fades out, so it is marked first and never
 * taken for the new one.
 */
export async function showPage(page: Page, path: string): Promise<void> {
  await page.evaluate((path) => {
    if (location.pathname === path) return;
    for (const shown of document.querySelectorAll('.page-motion')) (shown as Element & { left?: boolean }).left = true;
  }, path);
  await page.click(`nav a[href="${path}"]`);
  await page.waitForFunction((path) => {
    const pages = document.querySelectorAll('.page-motion');
    return (
      location.pathname === path &&
      pages.length === 1 &&
      !(pages[0] as Element & { left?: boolean }).left &&
      getComputedStyle(pages[0]).opacity === '1'
    );
  }, path);
  await page.waitForSelector(ROUTE_MOUNTED);
}
