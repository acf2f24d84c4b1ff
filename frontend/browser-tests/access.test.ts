// The pages from the keyboard and for a screen reader, and what stands still while the game runs.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { makeMod, shellFor } from './support/pages';
import { coreSnapshot } from './support/snapshot';
import { useBrowserSuite } from './support/suite';

const suite = useBrowserSuite();

const manyMods = Array.from({ length: 60 }, (_, index) =>
  makeMod({ id: `mod${index}`, displayName: `Mod ${index}`, installed: index % 2 === 0, required: index % 3 === 0, toggleable: index % 3 !== 0 }),
);
const manyLines = Array.from({ length: 200 }, (_, index) => `2025-01-01T00:00:00.000Z [INFO] line ${index}`);
const snapshot = coreSnapshot({ mods: manyMods, latestLogs: manyLines });

/** Controls without a name a screen reader could say. */
function unnamed(page: Page): Promise<string[]> {
  return page.$$eval('.app-shell button, .app-shell a[href], .app-shell input, .app-shell select, .app-shell [tabindex="0"]', (controls) =>
    controls
      .filter((control) => {
        const labelled = (control as HTMLInputElement).labels?.length;
        const name = control.getAttribute('aria-label') ?? control.getAttribute('title') ?? control.textContent ?? '';
        return !labelled && name.trim() === '';
      })
      .map((control) => control.outerHTML.slice(0, 80)),
  );
}

describe('keyboard and screen readers', () => {
  it.each([
    { path: '/mods', ready: '.mod-row', list: '.mods-list', group: '.mods-toolbar .segmented' },
    { path: '/logs', ready: '.log-panel pre > span', list: '.log-panel pre', group: '.log-toolbar .segmented' },
  ])('$path: the switch says which option is active and the list scrolls from the keyboard', async ({ path, ready, list, group }) => {
    const { page } = await suite.open(path, { shell: shellFor(snapshot), ready });
    expect(await unnamed(page)).toEqual([]);
    const pressed = () => page.$$eval(`${group} button`, (buttons) => buttons.map((b) => b.getAttribute('aria-pressed')));
    expect((await pressed())[0]).toBe('true');
    expect((await pressed()).slice(1).every((value) => value === 'false')).toBe(true);
    await page.click(`${group} button:nth-child(2)`);
    expect((await pressed()).slice(0, 2)).toEqual(['false', 'true']);
    await page.click(`${group} button:nth-child(1)`);

    // Tab reaches the list; the keys then scroll it, and the focus shows.
    await page.focus(`${group} button:last-child`);
    let focused = '';
    for (let step = 0; step < 10 && !focused.includes(list.split(' ').at(-1)!.replace('.', '')); step += 1) {
      await page.keyboard.press('Tab');
      focused = await page.evaluate(() => `${document.activeElement?.tagName.toLowerCase()}.${document.activeElement?.className}`);
    }
    expect(await page.$eval(list, (node) => node === document.activeElement)).toBe(true);
    expect(await page.$eval(list, (node) => getComputedStyle(node).outlineStyle)).toBe('solid');
    await page.keyboard.press('PageDown');
    await expect.poll(() => page.$eval(list, (node) => node.scrollTop)).toBeGreaterThan(0);
  });

  it('the arrow keys reach every mod row, drawn or not, and Tab then enters its controls; a toggle keeps the focus', async () => {
    // The rows first drawn hold no control that takes the focus (pack mods not installed yet), and
    // the player's own mod lies far below them.
    const packMods = Array.from({ length: 57 }, (_, index) => makeMod({ id: `pack${index}`, displayName: `Pack ${index}`, installed: false }));
    const own = makeMod({ id: 'own', displayName: 'Мой мод', source: 'Пользовательский файл', origin: 'player' });
    const mods = [...packMods.slice(0, 55), own, ...packMods.slice(55)];
    const tracked = await suite.open('/mods', {
      shell: shellFor(coreSnapshot({ mods }), { answers: { set_mod_enabled: [] }, delays: { set_mod_enabled: 500 } }),
      ready: '.mod-row',
    });
    const { page } = tracked;
    expect(await page.$$eval('.mod-row', (rows) => rows.length)).toBeLessThan(mods.length);
    const focusedRow = () => page.evaluate(() => document.activeElement?.closest('.mod-row')?.getAttribute('aria-label') ?? null);

    await page.focus('.mods-list');
    await page.keyboard.press('ArrowDown');
    expect(await focusedRow()).toBe('Pack 0');
    for (let step = 0; step < mods.length && (await focusedRow()) !== 'Мой мод'; step += 1) await page.keyboard.press('ArrowDown');
    expect(await focusedRow()).toBe('Мой мод');
    // In view, below the list's sticky head, with its ring showing.
    const seen = await page.evaluate(() => {
      const row = document.activeElement!.getBoundingClientRect();
      const list = document.querySelector('.mods-list')!.getBoundingClientRect();
      const head = document.querySelector('.mod-head')!.getBoundingClientRect();
      return { below: row.top >= head.bottom - 1, within: row.bottom <= list.bottom + 1, ring: getComputedStyle(document.activeElement!).outlineStyle };
    });
    expect(seen).toEqual({ below: true, within: true, ring: 'solid' });

    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Мой мод');
    expect(await page.evaluate(() => (document.activeElement as HTMLInputElement).type)).toBe('checkbox');
    await page.keyboard.press('Space');
    const toggles = async () => (await tracked.calls()).filter((call) => call.cmd === 'set_mod_enabled').map((call) => call.args);
    await expect.poll(toggles).toEqual([{ id: 'own', enabled: false }]);
    // While the toggle runs the switch is locked, yet it keeps the focus; a second press does nothing.
    const focusedSwitch = () =>
      page.evaluate(() => {
        const focused = document.activeElement as HTMLInputElement;
        return `${focused.type} ${focused.getAttribute('aria-label')} ${focused.getAttribute('aria-disabled') ?? 'usable'}`;
      });
    expect(await focusedSwitch()).toBe('checkbox Мой мод true');
    await page.keyboard.press('Space');
    // Done and the snapshot read again: still on the switch, and the arrows still move through the list.
    await expect.poll(focusedSwitch).toBe('checkbox Мой мод usable');
    expect(await toggles()).toEqual([{ id: 'own', enabled: false }]);
    await page.waitForTimeout(300);
    expect(await focusedSwitch()).toBe('checkbox Мой мод usable');
    await page.keyboard.press('ArrowDown');
    expect(await focusedRow()).toBe('Pack 55');
    await page.keyboard.press('ArrowUp');
    expect(await focusedRow()).toBe('Мой мод');
    await page.keyboard.press('Tab');

    // Home and End go to the ends; the row stays focused as the list scrolls.
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('End');
    expect(await focusedRow()).toBe('Pack 56');
    await page.keyboard.press('Home');
    expect(await focusedRow()).toBe('Pack 0');
    expect(await page.$eval('.mods-list', (list) => list.scrollTop)).toBe(0);
  });

  it('the mods search has a name; a disabled switch shows only its dimmed track', async () => {
    const { page } = await suite.open('/mods', { shell: shellFor(snapshot), ready: '.mod-row' });
    expect(await page.getAttribute('.search-box input', 'aria-label')).toBe('Поиск модификаций');
    const looks = await page.$$eval('.switch input:disabled', (inputs) =>
      inputs.map((input) => [getComputedStyle(input).opacity, getComputedStyle(input.nextElementSibling!).opacity]),
    );
    expect(looks.length).toBeGreaterThan(0);
    expect(new Set(looks.map((pair) => pair.join(' ')))).toEqual(new Set(['0 0.35']));
  });

  it('the account mode switch says which mode is active', async () => {
    const guest = coreSnapshot({ account: null });
    const { page } = await suite.open('/account', { shell: shellFor(guest), ready: '.auth-card' });
    expect(await unnamed(page)).toEqual([]);
    const pressed = () => page.$$eval('.auth-card .segmented button', (buttons) => buttons.map((b) => b.getAttribute('aria-pressed')));
    expect(await pressed()).toEqual(['true', 'false']);
    await page.click('.auth-card .segmented button:nth-child(2)');
    expect(await pressed()).toEqual(['false', 'true']);
  });
});

describe('motion', () => {
  it.each([
    { state: 'ready', paused: false },
    { state: 'running', paused: true },
  ] as const)('launchState $state: the scene runs unless the game does', async ({ state, paused }) => {
    const { page } = await suite.open('/', { shell: shellFor(coreSnapshot({ launchState: state })), ready: '.safe-scene' });
    await expect
      .poll(() =>
        page.evaluate(() => {
          const scene = document.getAnimations().filter((animation) => {
            const target = (animation.effect as KeyframeEffect | null)?.target;
            return target instanceof Element && target.closest('.safe-scene');
          });
          return { count: scene.length > 0, states: [...new Set(scene.map((animation) => animation.playState))] };
        }),
      )
      .toEqual({ count: true, states: [paused ? 'paused' : 'running'] });
  });
});
