import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium, type BrowserContext, type Page } from 'playwright-core';

export const CHROMIUM = '/usr/bin/chromium';
const ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

export interface FakeShellSetup {
  /** Command answers by name; a missing name is refused with a plain text, like the shell. */
  answers?: Record<string, unknown>;
  /** Command failures by name (a LauncherError object or a plain text). */
  failures?: Record<string, unknown>;
  /** Delay of each answer in ms, by command name. */
  delays?: Record<string, number>;
}

export interface CallRecord {
  cmd: string;
  args: unknown;
}

/**
 * Runs in the page before any of its scripts: the native bridge's stand-in. Its
 * set-up sits on window.__kyvFake so a test can change answers while it runs.
 */
function fakeShell(setup: FakeShellSetup) {
  const w = window as unknown as Record<string, unknown>;
  w.__kyvFake = { answers: {}, failures: {}, delays: {}, ...setup };
  w.__kyvCalls = [];
  w.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    (w.__cspViolations as unknown[]).push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
  const copy = (value: unknown) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const fake = () => w.__kyvFake as Required<FakeShellSetup>;
  w.__KYV_SHELL__ = Object.freeze({
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      (w.__kyvCalls as CallRecord[]).push({ cmd, args: copy(args) });
      await wait(fake().delays[cmd] ?? 0);
      if (cmd in fake().failures) throw copy(fake().failures[cmd]);
      if (cmd in fake().answers) return copy(fake().answers[cmd]);
      throw `command ${cmd} not allowed`;
    },
    version: async () => '0.3.5',
    openFileDialog: async () => null,
    confirm: async () => false,
    openUrl: async () => {},
    onDrop: () => () => {},
  });
}

export interface TestBrowser {
  context: BrowserContext;
  newPage(options?: { shell?: FakeShellSetup | null; reducedMotion?: boolean }): Promise<TrackedPage>;
  close(): Promise<void>;
}

export interface TrackedPage {
  page: Page;
  /** Console lines and uncaught page errors seen so far. */
  console: string[];
  calls(): Promise<CallRecord[]>;
  violations(): Promise<string[]>;
}

export async function launchBrowser(): Promise<TestBrowser> {
  const profile = mkdtempSync(path.join(tmpdir(), 'kyv-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport: { width: 1280, height: 780 },
  });
  return {
    context,
    async newPage({ shell = {}, reducedMotion = false } = {}) {
      const page = await context.newPage();
      await page.emulateMedia({ reducedMotion: reducedMotion ? 'reduce' : 'no-preference' });
      if (shell) await page.addInitScript(fakeShell, shell);
      const lines: string[] = [];
      page.on('console', (message) => lines.push(`${message.type()}: ${message.text()}`));
      page.on('pageerror', (error) => lines.push(`pageerror: ${error.message}`));
      return {
        page,
        console: lines,
        calls: () => page.evaluate(() => ((window as unknown as { __kyvCalls?: CallRecord[] }).__kyvCalls ?? [])),
        violations: () =>
          page.evaluate(() => ((window as unknown as { __cspViolations?: string[] }).__cspViolations ?? [])),
      };
    },
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
