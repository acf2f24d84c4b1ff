// The window on a small screen, and with the desktop's large text: every page fits the window it
// has, scrolls where its content cannot fit, never sideways, and every control can be reached and
// pressed. The desktop's text scale zooms the whole page, so a text scale of s in a window of
// W x H lays the page out as a window of W/s x H/s.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { loadPage, makeMod, serveEventFeed, shellFor, showPage } from './support/pages';
import { contrast } from './support/pixels';
import { coreSnapshot, idle } from './support/snapshot';
import { useBrowserSuite } from './support/suite';
import type { LauncherSnapshot } from '../src/lib/types';

const suite = useBrowserSuite();

const WINDOWS = [
  { name: 'an 800x600 screen', width: 800, height: 600 },
  { name: 'the smallest window', width: 640, height: 480 },
  { name: '1000x650 at text scale 1.25', width: 800, height: 520 },
  { name: '1000x650 at text scale 2', width: 500, height: 325 },
];

const PAGES = ['/', '/install', '/mods', '/account', '/logs', '/settings'];

const snapshot = coreSnapshot({
  launchState: 'repair',
  install: { ...idle, active: true, cancellable: true, stage: 'Загрузка модификаций', totalBytes: 100, completedBytes: 40 },
  mods: [makeMod(), makeMod({ id: 'mine', displayName: 'My Map', origin: 'player', source: 'Пользовательский файл' })],
  latestLogs: ['2025-01-01T10:00:00Z [INFO] KYV TALMA Launcher 0.3.5 initialized'],
});

/**
 * Opens the launcher in a window of `size` (the event banner showing) and runs `look` on each page
 * in turn; what it found, by page.
 */
async function onEveryPage(
  shown: LauncherSnapshot,
  size: { width: number; height: number },
  look: (page: Page) => Promise<string[]>,
): Promise<Record<string, string[]>> {
  const tracked = await suite.newPage({ shell: shellFor(shown), reducedMotion: true });
  const { page } = tracked;
  await page.setViewportSize(size);
  await loadPage(tracked, suite.server, '/', {
    ready: '.home-page',
    before: async (page) => {
      await serveEventFeed(page, { event: { phase: 'TRUCE', eventStartAt: Date.now() + 90_061_000 } });
    },
  });
  const seen: Record<string, string[]> = {};
  for (const path of PAGES) {
    await showPage(page, path);
    const found = await look(page);
    if (found.length > 0) seen[path] = found;
  }
  return seen;
}

/**
 * What keeps a player from a part of the page: the document larger than the window (it never
 * scrolls itself), sideways scrolling, and controls that cannot be brought into view or lie under
 * something else once scrolled to.
 */
function unreachable(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const describe = (node: Element) =>
      `${node.tagName.toLowerCase()}.${[...node.classList].join('.')}` +
      `[${(node.getAttribute('aria-label') ?? node.textContent ?? '').trim().slice(0, 30)}]`;
    const found: string[] = [];
    for (const node of [document.documentElement, document.body]) {
      if (node.scrollWidth > innerWidth + 1 || node.scrollHeight > innerHeight + 1) {
        found.push(`${describe(node)} ${node.scrollWidth}x${node.scrollHeight} in ${innerWidth}x${innerHeight}`);
      }
    }
    for (const node of document.querySelectorAll('*')) {
      if (/(auto|scroll)/.test(getComputedStyle(node).overflowX) && node.scrollWidth > node.clientWidth + 1) {
        found.push(`${describe(node)} scrolls sideways ${node.scrollWidth} > ${node.clientWidth}`);
      }
    }
    const controls = document.querySelectorAll<HTMLElement>('button, a[href], input, select, textarea, [tabindex="0"]');
    for (const control of controls) {
      if (control.getClientRects().length === 0 || control.closest('[aria-hidden="true"]')) continue;
      // What a player can scroll: the document itself never (a script could scroll it even so).
      document.documentElement.scrollTo(0, 0);
      document.body.scrollTo(0, 0);
      control.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      document.documentElement.scrollTo(0, 0);
      document.body.scrollTo(0, 0);
      const box = control.getBoundingClientRect();
      const x = box.left + Math.min(box.width / 2, 8);
      const y = box.top + box.height / 2;
      const hit = document.elementFromPoint(x, y);
      if (box.right > innerWidth + 1 || box.left < -1 || !hit || !(hit === control || control.contains(hit))) {
        found.push(`${describe(control)} at ${Math.round(box.left)},${Math.round(box.top)} under ${hit ? describe(hit) : 'nothing'}`);
      }
    }
    return found;
  });
}

describe('every page in a small window', () => {
  it.each(WINDOWS)('$name ($width x $height)', { timeout: 120_000 }, async ({ width, height }) => {
    expect(await onEveryPage(snapshot, { width, height }, unreachable)).toEqual({});
  });

  it('«ИСПРАВИТЬ ОШИБКУ» stays on one line in the main button at 1000x650', async () => {
    const idleRepair = coreSnapshot({ launchState: 'repair', install: idle });
    const tracked = await suite.newPage({ shell: shellFor(idleRepair) });
    await tracked.page.setViewportSize({ width: 1000, height: 650 });
    await loadPage(tracked, suite.server, '/', { ready: '.home-page' });
    const label = await tracked.page.$eval('.launch-button strong', (node) => {
      const range = document.createRange();
      range.selectNodeContents(node);
      return {
        text: node.textContent,
        lines: new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size,
        whole: node.scrollWidth <= node.clientWidth,
      };
    });
    expect(label).toEqual({ text: 'ИСПРАВИТЬ ОШИБКУ', lines: 1, whole: true });
  });
});

/**
 * Texts whose colour reaches less than 4.5:1 against what lies behind them on the screen (3:1 for
 * large text). The background is read from the screen with every text made transparent; texts of
 * a locked or disabled control, or under a fading ancestor, are left out.
 */
async function lowContrast(page: Page): Promise<string[]> {
  const texts = await page.evaluate(() => {
    const found: { text: string; box: { x: number; y: number; width: number; height: number }; color: number[]; large: boolean }[] = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent!.trim();
      const element = node.parentElement!;
      if (!text || element.closest('[aria-hidden="true"], [aria-disabled="true"], :disabled, svg, .error-notice')) continue;
      let opacity = 1;
      for (let at: Element | null = element; at; at = at.parentElement) opacity *= Number(getComputedStyle(at).opacity);
      if (opacity < 1) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      if (box.width < 2 || box.height < 2 || box.bottom < 0 || box.top > innerHeight || box.right < 0 || box.left > innerWidth) continue;
      const style = getComputedStyle(element);
      // An outlined text is seen by its outline.
      const outlined = parseFloat(style.webkitTextStrokeWidth) > 0;
      const color = (outlined ? style.webkitTextStrokeColor : style.color).match(/[\d.]+/g)!.map(Number);
      const size = parseFloat(style.fontSize);
      const weight = Number(style.fontWeight);
      found.push({
        text: `${element.tagName.toLowerCase()}.${[...element.classList].join('.')} "${text.slice(0, 24)}"`,
        box: { x: Math.max(0, box.x), y: Math.max(0, box.y), width: Math.min(box.width, innerWidth - box.x), height: Math.min(box.height, innerHeight - box.y) },
        color,
        large: size >= 24 || (size >= 18.66 && weight >= 700),
      });
    }
    return found;
  });
  // Through the style sheets' own interface, which the page's policy does not govern.
  const hidden = (hide: boolean) =>
    page.evaluate((hide) => {
      const sheet = [...document.styleSheets].find((candidate) => candidate.href?.includes('/assets/'))!;
      if (hide) sheet.insertRule('* { color: transparent !important; text-shadow: none !important; }', sheet.cssRules.length);
      else sheet.deleteRule(sheet.cssRules.length - 1);
    }, hide);
  await hidden(true);
  const shot = await page.screenshot();
  await hidden(false);
  // The background of each text: the median luminance of the pixels behind it, read in the page
  // (the browser decodes its own picture).
  const backgrounds = await page.evaluate(
    async ({ base64, boxes }) => {
      const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const context = canvas.getContext('2d')!;
      context.drawImage(bitmap, 0, 0);
      const scale = bitmap.width / innerWidth;
      const channel = (value: number) => {
        const c = value / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      };
      return boxes.map((box) => {
        const x = Math.floor(box.x * scale);
        const y = Math.floor(box.y * scale);
        const width = Math.max(1, Math.min(bitmap.width - x, Math.ceil(box.width * scale)));
        const height = Math.max(1, Math.min(bitmap.height - y, Math.ceil(box.height * scale)));
        const { data } = context.getImageData(x, y, width, height);
        const values: number[] = [];
        for (let at = 0; at < data.length; at += 4) {
          values.push(0.2126 * channel(data[at]) + 0.7152 * channel(data[at + 1]) + 0.0722 * channel(data[at + 2]));
        }
        values.sort((a, b) => a - b);
        return values[Math.floor(values.length / 2)];
      });
    },
    { base64: shot.toString('base64'), boxes: texts.map(({ box }) => box) },
  );
  const low: string[] = [];
  texts.forEach(({ text, color, large }, index) => {
    const background = backgrounds[index];
    // A colour with alpha is seen over the background: blend it there.
    const [r, g, b, a = 1] = color;
    const channel = (value: number) => {
      const c = value / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    };
    const own = 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
    const seen = a * own + (1 - a) * background;
    const ratio = contrast(seen, background);
    if (ratio < (large ? 3 : 4.5)) low.push(`${text} ${ratio.toFixed(2)}:1`);
  });
  return low;
}

describe('contrast', () => {
  it('every text on every page reaches 4.5:1 against what lies behind it (3:1 when large)', { timeout: 120_000 }, async () => {
    const still = coreSnapshot({
      launchState: 'ready',
      install: idle,
      mods: [makeMod(), makeMod({ id: 'mine', displayName: 'My Map', origin: 'player', source: 'Пользовательский файл' })],
      latestLogs: ['2025-01-01T10:00:00Z [INFO] KYV TALMA Launcher 0.3.5 initialized', '2025-01-01T10:00:01Z [WARN] slow'],
    });
    expect(await onEveryPage(still, { width: 1280, height: 780 }, lowContrast)).toEqual({});
  });
});
