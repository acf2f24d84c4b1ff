// Texts from the core, the server or a jar at their worst, on every page at the window's two
// sizes, with and without the error notice: the content area never scrolls sideways and no
// control lies under another element.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { loadPage, makeMod, serveEventFeed, shellFor, showPage } from './support/pages';
import { coreSnapshot } from './support/snapshot';
import { useBrowserSuite } from './support/suite';
import type { LauncherSnapshot } from '../src/lib/types';

const suite = useBrowserSuite();

const USER = 'Пользовательский файл';
const LONGEST_STAGE = 'Minecraft 1.21.1 — распаковка системных библиотек';
const LONG_WORD = `https://talma.example/${'x'.repeat(300 - 22)}`;
const RLO_ID = '\u202Eraj.exe';

const guest = coreSnapshot().config;

interface Fixture {
  name: string;
  snapshot: LauncherSnapshot;
  /** Presses the main button first, so it shows the core's stage text. */
  pressLaunch?: boolean;
}

const fixtures: Fixture[] = [
  {
    name: '300-character change-log word (signed out)',
    snapshot: coreSnapshot({
      account: null,
      config: { ...guest, microsoftClientId: null },
      modpack: { ...coreSnapshot().modpack, changeLog: [LONG_WORD, 'Проверка SHA-256'], packVersion: LONG_WORD },
      latestLogs: [`2025-01-01T00:00:00.000Z [INFO] ${LONG_WORD}`],
      instancePath: `/home/${LONG_WORD}`,
    }),
  },
  {
    name: '120-character username',
    snapshot: coreSnapshot({
      account: { provider: 'kyv', username: 'W'.repeat(120), uuid: 'W'.repeat(120), authenticated: false, expiresAt: 'soon' },
    }),
  },
  {
    name: '400-character mod name',
    snapshot: coreSnapshot({
      mods: [
        makeMod({ id: 'long', displayName: 'M'.repeat(400), fileName: `${'m'.repeat(400)}.jar`, source: USER, origin: 'player', conflict: 'C'.repeat(400) }),
        makeMod({ id: 'pack', required: true, toggleable: false, version: '9'.repeat(200) }),
      ],
    }),
  },
  {
    name: 'longest stage text',
    pressLaunch: true,
    snapshot: coreSnapshot({
      launchState: 'install',
      install: {
        stage: LONGEST_STAGE,
        currentFile: `${'f'.repeat(200)}.jar`,
        completedBytes: 10,
        totalBytes: 100,
        speedBytesPerSecond: 5,
        etaSeconds: 20,
        active: true,
        cancellable: true,
      },
    }),
  },
  {
    name: 'U+202E id',
    snapshot: coreSnapshot({
      mods: [makeMod({ id: RLO_ID, displayName: `Map\u202Egnp.jar`, source: USER, origin: 'player' }), makeMod()],
    }),
  },
];

const SIZES = [
  { width: 1280, height: 780 },
  { width: 1000, height: 650 },
];

const PAGES = ['/', '/install', '/mods', '/account', '/logs', '/settings'];

interface Findings {
  sideways: string[];
  covered: string[];
}

/** What breaks the page as shown: sideways scrolling, and controls lying under something else. */
function inspect(page: Page): Promise<Findings> {
  return page.evaluate(() => {
    const describe = (node: Element) =>
      `${node.tagName.toLowerCase()}.${[...node.classList].join('.')}` +
      `[${(node.getAttribute('aria-label') ?? node.textContent ?? '').slice(0, 40)}]`;
    const sideways: string[] = [];
    const scrollers = [document.documentElement, ...document.querySelectorAll('*')].filter((node) => {
      const style = getComputedStyle(node);
      return node === document.documentElement || /(auto|scroll)/.test(style.overflowX);
    });
    for (const node of scrollers) {
      if (node.scrollWidth > node.clientWidth + 1) sideways.push(`${describe(node)} ${node.scrollWidth} > ${node.clientWidth}`);
    }
    const covered: string[] = [];
    const controls = document.querySelectorAll<HTMLElement>('button, a[href], input, select, textarea, [tabindex="0"]');
    for (const control of controls) {
      if (control.getClientRects().length === 0) continue;
      control.scrollIntoView({ block: 'center', inline: 'center' });
      const box = control.getBoundingClientRect();
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      if (!hit || !(hit === control || control.contains(hit))) {
        covered.push(`${describe(control)} under ${hit ? describe(hit) : 'nothing'}`);
      }
    }
    return { sideways, covered };
  });
}

describe('layout with texts from outside', () => {
  it.each(fixtures.flatMap((fixture) => SIZES.map((size) => ({ ...fixture, size, label: `${size.width}x${size.height}` }))))(
    '$name at $label',
    { timeout: 180_000 },
    async ({ snapshot, size, pressLaunch }) => {
      const failure = {
        code: 'SETTINGS_SAVE_FAILED',
        message: `Не удалось сохранить настройки ${LONG_WORD}`,
        detail: LONG_WORD,
        recommendation: 'Проверьте права доступа и свободное место, затем повторите операцию.',
        retryable: true,
      };
      const tracked = await suite.newPage({ shell: shellFor(snapshot, { delays: { install_profile: 600_000 } }) });
      const { page } = tracked;
      await page.setViewportSize(size);
      await loadPage(tracked, suite.server, '/', {
        ready: '.home-page',
        before: async (page) => {
          await serveEventFeed(page, { event: { phase: 'TRUCE', eventStartAt: Date.now() + 90_061_000, stale: true } });
        },
      });
      if (pressLaunch) {
        await page.click('.launch-button');
        await page.waitForSelector('.launch-button strong.launch-stage');
        // One or two lines of the stage, the whole text as the button's title.
        const stage = await page.$eval('.launch-button strong', (node) => ({
          lines: Math.round(node.getBoundingClientRect().height / parseFloat(getComputedStyle(node).lineHeight)),
          title: node.closest('button')!.title,
        }));
        expect(stage.lines).toBeGreaterThanOrEqual(1);
        expect(stage.lines).toBeLessThanOrEqual(2);
        expect(stage.title).toBe(LONGEST_STAGE);
      }
      await page.waitForSelector('.truce-clock');

      const seen: Record<string, Findings> = {};
      for (const notice of [false, true]) {
        if (notice) {
          // A failing command or poll: the notice stays while the pages keep the last snapshot.
          // (While the install runs, its state is polled every 750 ms.)
          if (pressLaunch) {
            await tracked.setShell({ failures: { install_state: failure } });
          } else {
            const commands = ['install_profile', 'update_modpack', 'verify_profile', 'launch_game'];
            await tracked.setShell({ failures: Object.fromEntries(commands.map((command) => [command, failure])) });
            await showPage(page, '/');
            await page.click('.launch-button');
          }
          await page.waitForSelector('.error-notice');
          await page.click('.error-notice button[aria-label="Подробности"]');
        }
        for (const path of PAGES) {
          await showPage(page, path);
          const findings = await inspect(page);
          if (findings.sideways.length + findings.covered.length > 0) seen[`${path}${notice ? ' with notice' : ''}`] = findings;
        }
      }
      expect(seen).toEqual({});
    },
  );
});

describe('texts from outside stay in their own direction', () => {
  it('a right-to-left override in a mod id turns neither its neighbours nor the dialog', async () => {
    const name = `Map\u202Egnp.jar`;
    const snapshot = coreSnapshot({ mods: [makeMod({ id: RLO_ID, displayName: name, source: USER, origin: 'player' })] });
    const tracked = await suite.open('/mods', {
      shell: shellFor(snapshot, { confirm: false }),
      ready: '.mod-row',
    });
    const { page } = tracked;
    // Left to right on screen: the id, the size, then the source, each in its own place.
    const order = await page.$eval('.mod-row small', (small) => {
      const rectOf = (text: string) => {
        const walker = document.createTreeWalker(small, NodeFilter.SHOW_TEXT);
        for (let node = walker.nextNode(); node; node = walker.nextNode()) {
          const at = node.textContent!.indexOf(text);
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + text.length);
          return range.getBoundingClientRect();
        }
        throw new Error(`no ${text}`);
      };
      const id = rectOf('raj.exe');
      const size = rectOf('МБ');
      const source = rectOf('Пользовательский файл');
      return { idBeforeSize: id.right <= size.left, sizeBeforeSource: size.right <= source.left };
    });
    expect(order).toEqual({ idBeforeSize: true, sizeBeforeSource: true });

    await page.click('.mod-row .icon-button');
    await expect
      .poll(async () => (await tracked.shellCalls()).find((call) => call.fn === 'confirm')?.args[0])
      .toBe(`Удалить пользовательский мод «\u2068${name}\u2069»?`);
  });
});
