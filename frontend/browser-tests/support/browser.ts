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
  /** Answers used up one per call, before `answers` and `failures`, by command name. */
  script?: Record<string, ({ answer: unknown } | { failure: unknown })[]>;
  /** The application version, or null for a failing query. */
  version?: string | null;
  /** The file-open dialog's answer: a path, null (cancelled) or "fail". */
  fileDialog?: string | null;
  /** The confirmation dialog's answer, or "fail". */
  confirm?: boolean | 'fail';
  /** Whether the opener refuses every address. */
  openUrlFails?: boolean;
  /** Commands whose answers wait until the test releases them (see TrackedPage.release). */
  hold?: string[];
  /** Media devices the page sees; absent leaves the browser's own. */
  media?: { devices: { kind: string; label: string }[]; deny?: boolean };
}

export interface ShellRecord {
  fn: string;
  args: unknown[];
}

export interface CallRecord {
  cmd: string;
  args: unknown;
  /** The page's Date.now() when the call was made (the test's clock when one is installed). */
  at?: number;
}

/**
 * Runs in the page before any of its scripts: the native bridge's stand-in. Its
 * set-up sits on window.__kyvFake so a test can change answers while it runs.
 */
function fakeShell(setup: FakeShellSetup) {
  const w = window as unknown as Record<string, unknown>;
  w.__kyvFake = { answers: {}, failures: {}, delays: {}, script: {}, version: '0.3.5', fileDialog: null, confirm: false, ...setup };
  w.__kyvCalls = [];
  w.__kyvShellCalls = [];
  w.__kyvDropHandlers = [];
  w.__kyvHeld = {};
  const record = (fn: string, ...args: unknown[]) => (w.__kyvShellCalls as ShellRecord[]).push({ fn, args });
  w.__cspViolations = [];
  document.addEventListener('securitypolicyviolation', (event) => {
    (w.__cspViolations as unknown[]).push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  // No timer for an undelayed answer: a test's paused clock must not hold it back.
  const wait = (ms: number) => (ms > 0 ? new Promise((resolve) => setTimeout(resolve, ms)) : Promise.resolve());
  const copy = (value: unknown) => (value === undefined ? null : JSON.parse(JSON.stringify(value)));
  const fake = () => w.__kyvFake as Required<FakeShellSetup>;
  w.__KYV_SHELL__ = Object.freeze({
    async invoke(cmd: string, args: Record<string, unknown> = {}) {
      (w.__kyvCalls as CallRecord[]).push({ cmd, args: copy(args), at: Date.now() });
      await wait(fake().delays[cmd] ?? 0);
      if (fake().hold?.includes(cmd)) {
        const held = w.__kyvHeld as Record<string, (() => void)[]>;
        await new Promise<void>((resolve) => (held[cmd] ??= []).push(resolve));
      }
      const next = fake().script[cmd]?.shift();
      if (next && 'failure' in next) throw copy(next.failure);
      if (next) return copy(next.answer);
      if (cmd in fake().failures) throw copy(fake().failures[cmd]);
      if (cmd in fake().answers) return copy(fake().answers[cmd]);
      throw `command ${cmd} not allowed`;
    },
    async version() {
      record('version');
      const version = fake().version;
      if (version === null) throw 'version unavailable';
      return version;
    },
    async openFileDialog(options: unknown) {
      record('openFileDialog', copy(options));
      const answer = fake().fileDialog;
      if (answer === 'fail') throw 'dialog failed';
      return answer;
    },
    async confirm(message: string, options?: unknown) {
      record('confirm', message, copy(options));
      const answer = fake().confirm;
      if (answer === 'fail') throw 'dialog failed';
      return answer;
    },
    async openUrl(url: string) {
      record('openUrl', url);
      if (fake().openUrlFails) throw `not allowed to open ${url}`;
    },
    onDrop(handler: (event: unknown) => void) {
      record('onDrop');
      const handlers = w.__kyvDropHandlers as unknown[];
      handlers.push(handler);
      return () => {
        record('offDrop');
        handlers.splice(handlers.indexOf(handler), 1);
      };
    },
  });
  const media = setup.media;
  if (media) {
    // Tracks record their stop, so a test can see the stream closed.
    w.__kyvTracks = { opened: 0, stopped: 0 };
    const tracks = w.__kyvTracks as { opened: number; stopped: number };
    Object.defineProperty(navigator, 'mediaDevices', {
      configurable: true,
      value: {
        async getUserMedia() {
          if (media.deny) throw new DOMException('Permission denied', 'NotAllowedError');
          tracks.opened += 1;
          const track = { stop: () => (tracks.stopped += 1) };
          return { getTracks: () => [track] };
        },
        async enumerateDevices() {
          return media.devices.map((device, index) => ({ deviceId: String(index), groupId: '', ...device }));
        },
      },
    });
  }
}

/** Runs in the page: merges `patch` into the fake shell's set-up, then lets the held calls of `release` answer. */
function patchShell({ patch, release }: { patch: FakeShellSetup; release?: string }) {
  const w = window as unknown as { __kyvFake: Record<string, unknown>; __kyvHeld: Record<string, (() => void)[]> };
  for (const [key, value] of Object.entries(patch)) {
    const current = w.__kyvFake[key];
    w.__kyvFake[key] =
      typeof value === 'object' && value !== null && !Array.isArray(value) && typeof current === 'object' && current !== null
        ? { ...current, ...value }
        : value;
  }
  if (release) for (const resolve of w.__kyvHeld[release]?.splice(0) ?? []) resolve();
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
  /** Calls of the shell's other facilities (dialogs, opener, drops, version). */
  shellCalls(): Promise<ShellRecord[]>;
  /** Sends a drag-and-drop event to every listener the page holds. */
  drop(type: 'enter' | 'over' | 'leave' | 'drop', paths?: string[]): Promise<void>;
  /** Changes the fake shell's set-up while the page runs. */
  setShell(patch: FakeShellSetup): Promise<void>;
  /**
   * Lets the held calls of `cmd` answer, after `patch` has changed the set-up in the same step (as
   * a core changes its state exactly when an operation ends). Resolves once a call was waiting.
   */
  release(cmd: string, patch?: FakeShellSetup): Promise<void>;
  violations(): Promise<string[]>;
}

export async function launchBrowser(): Promise<TestBrowser> {
  const profile = mkdtempSync(path.join(tmpdir(), 'kyv-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ARGS,
    viewport: { width: 1280, height: 780 },
    permissions: ['clipboard-read', 'clipboard-write'],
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
        shellCalls: () =>
          page.evaluate(() => ((window as unknown as { __kyvShellCalls?: ShellRecord[] }).__kyvShellCalls ?? [])),
        drop: (type, paths = []) =>
          page.evaluate(
            ({ type, paths }) => {
              const w = window as unknown as { __kyvDropHandlers: ((event: unknown) => void)[] };
              for (const handler of [...w.__kyvDropHandlers]) handler({ type, paths });
            },
            { type, paths },
          ),
        setShell: (patch) => page.evaluate(patchShell, { patch }),
        async release(cmd, patch = {}) {
          await page.waitForFunction(
            (cmd) => ((window as unknown as { __kyvHeld: Record<string, unknown[]> }).__kyvHeld[cmd]?.length ?? 0) > 0,
            cmd,
          );
          await page.evaluate(patchShell, { patch, release: cmd });
        },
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
