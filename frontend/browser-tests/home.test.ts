import { describe, expect, it, onTestFinished } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type TestBrowser } from './support/browser';
import { HOSTILE, makeMod, markupFree, serveEventFeed, shellFor, type OpenOptions } from './support/pages';
import { addRule, boxOf, contrast, luminance, pixels } from './support/pixels';
import { coreSnapshot, idle } from './support/snapshot';
import { useBrowserSuite } from './support/suite';
import type { InstallState, LaunchState, LauncherSnapshot } from '../src/lib/types';

const suite = useBrowserSuite();

function home(snapshot: LauncherSnapshot, options: OpenOptions = {}) {
  return suite.open('/', { shell: shellFor(snapshot), ready: '.home-page', ...options });
}

async function button(page: Page) {
  return page.$eval('.launch-button', (node) => ({
    label: node.querySelector('strong')!.textContent,
    small: node.querySelector('small')!.textContent,
    // Locked, or disabled: either way nothing to press.
    disabled: (node as HTMLButtonElement).disabled || node.getAttribute('aria-disabled') === 'true',
    spinning: node.querySelector('.launch-icon svg')!.classList.contains('spin'),
    icon: [...node.querySelector('.launch-icon svg')!.classList].find((name) => name.startsWith('lucide-') && name !== 'lucide-icon'),
    fill: node.querySelector('.launch-icon svg')!.getAttribute('fill'),
  }));
}

describe('launch button', () => {
  it.each([
    { state: 'install', label: 'УСТАНОВИТЬ', disabled: false, icon: 'lucide-download', command: 'install_profile' },
    { state: 'verify', label: 'ПРОВЕРКА ФАЙЛОВ', disabled: false, icon: 'lucide-shield-check', command: 'verify_profile' },
    { state: 'update', label: 'ОБНОВИТЬ', disabled: false, icon: 'lucide-refresh-cw', command: 'update_modpack' },
    { state: 'repair', label: 'ИСПРАВИТЬ ОШИБКУ', disabled: false, icon: 'lucide-wrench', command: 'verify_profile' },
    { state: 'ready', label: 'ЗАПУСТИТЬ', disabled: false, icon: 'lucide-play', command: 'launch_game' },
    { state: 'launching', label: 'ЗАПУСК…', disabled: true, icon: 'lucide-play' },
    { state: 'running', label: 'ИГРА ЗАПУЩЕНА', disabled: true, icon: 'lucide-play' },
  ] as { state: LaunchState; label: string; disabled: boolean; icon: string; command?: string }[])(
    'launchState $state: "$label"',
    async ({ state, label, disabled, icon, command }) => {
      const snapshot = coreSnapshot({ launchState: state, install: idle });
      const answers = command ? { [command]: null } : {};
      const tracked = await home(snapshot, { shell: shellFor(snapshot, { answers }) });
      expect(await button(tracked.page)).toEqual({
        label,
        small: state === 'ready' ? 'KYV TALMA / READY' : 'KYV TALMA / PROFILE',
        disabled,
        spinning: false,
        icon,
        fill: state === 'ready' ? 'currentColor' : 'none',
      });
      if (!command) return;
      await tracked.page.click('.launch-button');
      // The runner refreshes the snapshot after the command.
      await expect.poll(async () => (await tracked.calls()).map((call) => call.cmd).slice(1)).toEqual([command, 'refresh_snapshot']);
    },
  );

  // While an operation runs (its command held back by the fake core), the button follows
  // the operation name and the snapshot's install part.
  it.each([
    { name: 'install with a stage', state: 'install', install: { active: true, stage: 'Загрузка библиотек' }, label: 'Загрузка библиотек', spinning: true },
    { name: 'install with an empty stage', state: 'install', install: { active: true, stage: '' }, label: 'ПОДГОТОВКА…', spinning: true },
    { name: 'update', state: 'update', install: { active: true, stage: 'Загрузка модификаций' }, label: 'Загрузка модификаций', spinning: true },
    { name: 'verify for repair', state: 'repair', install: { active: true, stage: 'Проверка' }, label: 'Проверка', spinning: true },
    { name: 'launch while the core works', state: 'ready', install: { active: true, stage: 'Проверка обновлений сборки' }, label: 'Проверка обновлений сборки', spinning: true },
    { name: 'launch after the core is done', state: 'ready', install: { active: false, stage: 'Подготовка к запуску' }, label: 'ЗАПУСТИТЬ', spinning: false },
  ] as { name: string; state: LaunchState; install: Partial<InstallState>; label: string; spinning: boolean }[])(
    'during the operation: $name',
    async ({ state, install, label, spinning }) => {
      const snapshot = coreSnapshot({ launchState: state, install: { ...idle, ...install } });
      const delays = { install_profile: 60_000, update_modpack: 60_000, verify_profile: 60_000, launch_game: 60_000 };
      const tracked = await home(snapshot, { shell: shellFor(snapshot, { delays }) });
      await tracked.page.click('.launch-button');
      await tracked.page.waitForFunction(() => document.querySelector('.launch-button')!.getAttribute('aria-disabled') === 'true');
      const seen = await button(tracked.page);
      expect({ label: seen.label, spinning: seen.spinning, disabled: seen.disabled }).toEqual({
        label,
        spinning,
        disabled: true,
      });
    },
  );

  it('a kept account behind a locked keyring is not shown as ready, and the launch answers why', async () => {
    const problem = {
      code: 'KEYRING_UNAVAILABLE',
      message: 'Системное защищённое хранилище заблокировано',
      recommendation: 'Разблокируйте связку ключей системы и повторите попытку.',
      retryable: true,
    };
    const snapshot = coreSnapshot({
      launchState: 'ready',
      install: idle,
      account: { provider: 'kyv', username: 'steve_k', uuid: '0000', avatarUrl: null, expiresAt: null, authenticated: false },
      accountProblem: problem,
    });
    const tracked = await home(snapshot, { shell: shellFor(snapshot, { failures: { launch_game: problem } }) });
    const { page } = tracked;
    expect(await button(page)).toEqual({
      label: 'ЗАПУСТИТЬ',
      small: 'KYV TALMA / PROFILE',
      disabled: false,
      spinning: false,
      icon: 'lucide-play',
      fill: 'none',
    });
    const said = `${problem.message}. ${problem.recommendation}`;
    expect(await page.textContent('.hero-copy .launch-blocked')).toBe(said);
    expect(await page.$$eval('.profile-card > *', (nodes) => nodes.map((n) => n.textContent))).toEqual([
      'АКТИВНЫЙ ПРОФИЛЬ',
      'steve_k',
      'KYV / 0000',
      problem.message,
      'INSTANCE',
      '/home/player/.local/share/KYV TALMA Launcher/instance',
    ]);
    expect(await page.textContent('.account-chip small')).toBe('ВХОД НЕ ПОДТВЕРЖДЁН');

    await page.click('.launch-button');
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe(problem.message);
    expect(await page.textContent('.error-notice')).toContain(problem.recommendation);
  });

  it('a repair that mod folders keep from being done says why and what to do', async () => {
    const snapshot = coreSnapshot({ launchState: 'repair', install: idle });
    const failure = {
      code: 'MOD_FOLDER_UNUSABLE',
      message: 'Папка модов недоступна',
      detail: '/home/player/.local/share/KYV TALMA Launcher/instance/disabled-mods: File exists',
      recommendation: '«disabled-mods» в папке игры — файл, а не папка. Переименуйте или уберите его, затем повторите.',
      retryable: true,
    };
    const tracked = await home(snapshot, { shell: shellFor(snapshot, { failures: { verify_profile: failure } }) });
    const { page } = tracked;
    await page.click('.launch-button');
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe(failure.message);
    expect(await page.textContent('.error-notice')).toContain(failure.recommendation);
    expect((await button(page)).label).toBe('ИСПРАВИТЬ ОШИБКУ');
    expect((await button(page)).disabled).toBe(false);
  });

  it('a server pack the launcher refused is said beside the installed pack, with no update', async () => {
    const refusal = {
      code: 'MANIFEST_REFUSED',
      message: 'Лаунчер не принял сборку, опубликованную сервером',
      detail: 'PATH_TRAVERSAL: Manifest содержит опасный путь (../alpha.jar)',
      recommendation: 'Сообщите администратору сервера. Пока сборка на сервере не исправлена, обновление недоступно.',
      retryable: false,
    };
    const snapshot = coreSnapshot({
      launchState: 'ready',
      install: idle,
      modpack: { ...coreSnapshot().modpack, packVersion: '1.8.0', changeLog: ['Сборка 1.8.0'] },
      serverPackRefusal: refusal,
    });
    const { page } = await home(snapshot);
    expect((await button(page)).label).toBe('ЗАПУСТИТЬ');
    expect(await page.textContent('.hero-copy .pack-refused > span')).toBe(`${refusal.message}. ${refusal.recommendation}`);
    // Why, in the line itself (a live region), not in a tooltip the keyboard cannot reach.
    expect(await page.textContent('.hero-copy .pack-refused > small')).toBe(refusal.detail);
    expect(await page.getAttribute('.hero-copy .pack-refused', 'role')).toBe('status');
    expect(await page.textContent('.changelog header strong')).toBe('1.8.0');
  });

  it('settings start-up could not use as they were are said, with where the old file lies', async () => {
    const notice = {
      code: 'SETTINGS_RESET',
      message: 'Файл настроек повреждён',
      detail: '/home/player/.local/share/KYV TALMA Launcher/settings.json.bad',
      recommendation:
        'Значения, которые не удалось прочитать, сброшены, остальные сохранены; прежний файл сохранён как ' +
        '«/home/player/.local/share/KYV TALMA Launcher/settings.json.bad». Проверьте настройки и сохраните их.',
      retryable: false,
    };
    const snapshot = coreSnapshot({ launchState: 'ready', install: idle, settingsReset: notice });
    const { page } = await home(snapshot);
    expect(await page.textContent('.hero-copy .settings-reset > span')).toBe(`${notice.message}. ${notice.recommendation}`);
    expect(await page.getAttribute('.hero-copy .settings-reset', 'role')).toBe('status');
  });

  it('no refusal, no line about it', async () => {
    const { page } = await home(coreSnapshot({ launchState: 'ready', install: idle, serverPackRefusal: null, settingsReset: null }));
    expect(await page.$('.pack-refused')).toBeNull();
    expect(await page.$('.settings-reset')).toBeNull();
  });

  it('a failing command shows the error and enables the button again', async () => {
    const snapshot = coreSnapshot({ launchState: 'ready', install: idle });
    const failure = { code: 'ACCOUNT_REQUIRED', message: 'Войдите в аккаунт', retryable: false };
    const tracked = await home(snapshot, { shell: shellFor(snapshot, { failures: { launch_game: failure } }) });
    await tracked.page.click('.launch-button');
    await tracked.page.waitForSelector('.error-notice');
    expect(await tracked.page.textContent('.error-notice strong')).toBe('Войдите в аккаунт');
    expect((await button(tracked.page)).disabled).toBe(false);
  });
});

describe('progress block', () => {
  it.each([
    { name: 'inactive', install: idle, shown: false },
    {
      name: 'total 0: indeterminate',
      install: { ...idle, active: true, stage: 'Проверка Java 21' },
      shown: true,
      head: ['Проверка Java 21', 'В РАБОТЕ'],
      value: null,
      transfer: 'Загрузка и проверка файлов продолжается',
    },
    {
      name: 'bytes, speed and time',
      install: { ...idle, active: true, stage: 'Загрузка', completedBytes: 262144, totalBytes: 1048576, speedBytesPerSecond: 2048, etaSeconds: 90 },
      shown: true,
      head: ['Загрузка', '25%'],
      value: '25',
      transfer: '256 КБ / 1.0 МБ · 2 КБ/с · осталось 2 мин',
    },
  ] as { name: string; install: InstallState; shown: boolean; head?: string[]; value?: string | null; transfer?: string }[])(
    '$name',
    async ({ install, shown, head, value, transfer }) => {
      const { page } = await home(coreSnapshot({ install }));
      if (!shown) {
        expect(await page.$('.hero-progress')).toBeNull();
        return;
      }
      expect(await page.$$eval('.hero-progress .progress-head > *', (nodes) => nodes.map((n) => n.textContent))).toEqual(head);
      expect(await page.getAttribute('.hero-progress [role="progressbar"]', 'aria-valuenow')).toBe(value);
      expect(await page.textContent('.hero-progress > small')).toBe(transfer);
    },
  );
});

async function cards(page: Page) {
  return page.$$eval('.metric-card', (nodes) =>
    nodes.map((node) => [...node.querySelectorAll(':scope > span, :scope > strong, :scope > small')].map((n) => n.textContent)),
  );
}

describe('status cards and panels', () => {
  it.each([
    {
      name: 'everything reported; the mods counted are those that apply here',
      patch: {
        server: { online: true, latencyMs: 42, playersOnline: 7, playersMax: 50, checkedAt: '2025-01-01T00:00:00Z' },
        // The core's pack total also counts two mods excluded on this platform.
        modpack: { ...coreSnapshot().modpack, totalMods: 5, installedMods: 2 },
        mods: [makeMod({ id: 'a' }), makeMod({ id: 'b', installed: false }), makeMod({ id: 'c', source: 'Пользовательский файл', origin: 'player' })],
        java: [
          { path: '/opt/j17', version: '17', major: 17, architecture: 'x86_64', compatible: false },
          { path: '/opt/j21', version: '21.0.2', major: 21, architecture: 'aarch64', compatible: true },
        ],
      },
      expected: [
        ['СТАТУС СЕРВЕРА', 'ОНЛАЙН', '42 мс'],
        ['ИГРОКИ', '7 / 50', 'сейчас на сервере'],
        ['МОДИФИКАЦИИ', '2', '1 установлено · свои:\u00a01'],
        ['JAVA', '21', 'aarch64'],
      ],
    },
    {
      name: 'nothing known: the fallbacks',
      patch: {
        server: { online: false, checkedAt: '2025-01-01T00:00:00Z' },
        java: [{ path: '/opt/j17', version: '17', major: 17, architecture: 'x86_64', compatible: false }],
      },
      expected: [
        ['СТАТУС СЕРВЕРА', 'ОФЛАЙН', 'проверка не мешает запуску'],
        ['ИГРОКИ', '0 / 20', 'сейчас на сервере'],
        ['МОДИФИКАЦИИ', '—', '0 установлено'],
        ['JAVA', '21', '64-bit требуется'],
      ],
    },
    {
      name: 'zeros are values, except a latency of 0',
      patch: { server: { online: true, latencyMs: 0, playersOnline: 0, playersMax: 0, checkedAt: '2025-01-01T00:00:00Z' } },
      expected: [
        ['СТАТУС СЕРВЕРА', 'ОНЛАЙН', 'проверка не мешает запуску'],
        ['ИГРОКИ', '0 / 0', 'сейчас на сервере'],
        ['МОДИФИКАЦИИ', '—', '0 установлено'],
        ['JAVA', '21', '64-bit требуется'],
      ],
    },
  ] as { name: string; patch: Partial<LauncherSnapshot>; expected: string[][] }[])('$name', async ({ patch, expected }) => {
    const { page } = await home(coreSnapshot(patch));
    expect(await cards(page)).toEqual(expected);
  });

  it.each([
    {
      name: "the game not installed and 90 of the player's own jars: the pack reads as not installed, the own jars apart",
      mods: [
        ...Array.from({ length: 75 }, (_, index) => makeMod({ id: `pack${index}`, installed: false })),
        ...Array.from({ length: 90 }, (_, index) => makeMod({ id: `own${index}`, source: 'Пользовательский файл', origin: 'player' })),
      ],
      card: ['МОДИФИКАЦИИ', '75', '0 установлено · свои:\u00a090'],
    },
    {
      name: 'the whole pack installed, one of its mods switched off, no own jars',
      mods: [makeMod({ id: 'a' }), makeMod({ id: 'b', enabled: false })],
      card: ['МОДИФИКАЦИИ', '2', '2 установлено'],
    },
    {
      name: "a pack mod whose source reads as the player's own is counted in the pack",
      mods: [makeMod({ id: 'a' }), makeMod({ id: 'labelled', source: 'Пользовательский файл', installed: false })],
      card: ['МОДИФИКАЦИИ', '2', '1 установлено'],
    },
    {
      name: 'own jars alone',
      mods: [makeMod({ id: 'own', source: 'Пользовательский файл', origin: 'player' })],
      card: ['МОДИФИКАЦИИ', '—', '0 установлено · свои:\u00a01'],
    },
  ])('mods card: $name', async ({ mods, card }) => {
    const { page } = await home(coreSnapshot({ launchState: 'install', mods }));
    expect((await cards(page))[2]).toEqual(card);
  });

  it('change log and profile show core texts as text; a guest sees the sign-up line', async () => {
    const snapshot = coreSnapshot({
      account: null,
      instancePath: '',
      modpack: { ...coreSnapshot().modpack, packVersion: '0.2.0', changeLog: [HOSTILE, 'Create 6', 'Create 6'] },
    });
    const { page } = await home(snapshot);
    expect(await page.$$eval('.changelog li', (nodes) => nodes.map((n) => n.textContent))).toEqual([
      `01${HOSTILE}`,
      '02Create 6',
      '03Create 6',
    ]);
    expect(await page.textContent('.changelog header')).toBe('ПОСЛЕДНИЕ ИЗМЕНЕНИЯСборка 0.2.0');
    expect(await page.$$eval('.profile-card > *', (nodes) => nodes.map((n) => n.textContent))).toEqual([
      'АКТИВНЫЙ ПРОФИЛЬ',
      'Аккаунт не выбран',
      'Зарегистрируйтесь в KYV TALMA для входа на сервер.',
      'INSTANCE',
      'создаётся при установке',
    ]);
    expect(await markupFree(page)).toBe(true);
  });

  it('a signed-in profile shows provider and uuid, and the instance path', async () => {
    const { page } = await home(coreSnapshot());
    expect(await page.$$eval('.profile-card > *', (nodes) => nodes.map((n) => n.textContent))).toEqual([
      'АКТИВНЫЙ ПРОФИЛЬ',
      'steve_k',
      'KYV / 0000',
      'INSTANCE',
      '/home/player/.local/share/KYV TALMA Launcher/instance',
    ]);
  });

  it.each([
    { quality: 'high', scene: 'safe-scene safe-scene-high' },
    { quality: 'low', scene: 'safe-scene safe-scene-low' },
    { quality: 'off', scene: null },
  ])('scene quality $quality', async ({ quality, scene }) => {
    const tracked = await suite.newPage({ shell: shellFor(coreSnapshot({ settings: { ...coreSnapshot().settings, sceneQuality: quality } })) });
    const { page } = tracked;
    await serveEventFeed(page, 404);
    await page.goto(suite.server.origin + '/');
    await page.waitForSelector('.home-page');
    expect(await page.getAttribute('.scene-frame > div', 'class')).toBe(scene ?? 'scene-off');
    if (scene === null) expect(await page.textContent('.scene-off')).toBe('ФОНОВЫЕ ЭФФЕКТЫ ОТКЛЮЧЕНЫ');
    const gearAnimation = await page.evaluate(() => {
      const gear = document.querySelector('.scene-gear-main');
      return gear ? getComputedStyle(gear).animationName : null;
    });
    expect(gearAnimation).toBe({ high: 'sceneGear', low: 'none', off: null }[quality]);
    expect(await page.textContent('.scene-coordinate')).toBe('X 021 / Y 064 / Z \u2212118');
  });

  it('renders nothing without a snapshot', async () => {
    const failure = { code: 'IO_ERROR', message: 'Сбой', retryable: true };
    const tracked = await suite.open('/', { shell: { failures: { bootstrap: failure } }, ready: '.error-notice' });
    expect(await tracked.page.$eval('.page-motion', (node) => node.textContent)).toBe('');
  });
});

// After the real date, so an installed clock never has to go back.
const NOW = Date.UTC(2031, 0, 10, 9, 0, 0);

/** A page in a browser of its own: the clock belongs to the whole browser context. */
async function ownPage(options: Parameters<TestBrowser['newPage']>[0]) {
  const own = await launchBrowser();
  onTestFinished(() => own.close());
  return own.newPage(options);
}

/** The home page after the feed's first reply; `shown` tells whether that reply brings a banner. */
async function banner(reply: unknown, { now = NOW, shown = true }: { now?: number; shown?: boolean } = {}) {
  const tracked = await ownPage({ shell: shellFor(coreSnapshot()) });
  const { page } = tracked;
  const requests = await serveEventFeed(page, reply);
  await page.clock.setFixedTime(now);
  await page.goto(suite.server.origin + '/');
  await page.waitForSelector('.home-page');
  await expect.poll(() => requests.length).toBe(1);
  if (shown) await page.waitForSelector('.truce-banner');
  // Nothing to wait for when no banner may come: give the handled reply time to show one.
  else await page.waitForTimeout(300);
  return { page, requests, tracked };
}

async function bannerView(page: Page) {
  return page.evaluate(() => {
    const node = document.querySelector('.truce-banner');
    if (!node) return null;
    return {
      className: node.className,
      heading: node.querySelector('.truce-copy > span')!.textContent,
      title: node.querySelector('.truce-copy h2')!.textContent,
      text: node.querySelector('.truce-copy p')!.textContent,
      small: [...node.querySelectorAll('.truce-copy small')].map((n) => n.textContent),
      empty: (node.querySelector('.truce-empty') as HTMLElement | null)?.innerText ?? null,
      cells: [...node.querySelectorAll('.truce-cell')].map((cell) => `${cell.querySelector('strong')!.textContent} ${cell.querySelector('span')!.textContent}`),
    };
  });
}

describe('event banner', () => {
  const waiting = 'ОЖИДАЕМ\nОБЪЯВЛЕНИЯ';
  it.each([
    { name: 'no event key', reply: { other: 1 }, view: null },
    { name: 'phase UNKNOWN', reply: { event: { phase: 'UNKNOWN', eventStartAt: NOW + 1000 } }, view: null },
    { name: 'a failing feed', reply: 503, view: null },
    { name: 'an unreadable body', reply: '{"event": ', view: null },
    {
      name: 'truce with a start time',
      reply: { event: { phase: 'TRUCE', eventStartAt: NOW + 90_061_000 } },
      view: {
        className: 'truce-banner',
        title: 'ПЕРЕМИРИЕ',
        text: 'До официального начала войны всех против всех:',
        dated: true,
        empty: null,
        cells: ['1 ДНЕЙ', '01 ЧАСОВ', '01 МИНУТ', '01 СЕКУНД'],
      },
    },
    {
      name: 'truce without a time',
      reply: { event: { phase: 'TRUCE', eventStartAt: 0 } },
      view: { className: 'truce-banner', title: 'ПЕРЕМИРИЕ', text: 'Дата официального начала войны пока не назначена.', dated: false, empty: waiting, cells: [] },
    },
    {
      name: 'war without an end',
      reply: { event: { phase: 'WAR' } },
      view: { className: 'truce-banner at-war', title: 'СРЫВ ПЕРЕМИРИЯ', text: 'Бой официально разрешён. До конца события:', dated: false, empty: waiting, cells: [] },
    },
    {
      name: 'war whose end has passed',
      reply: { event: { phase: 'WAR', warEndsAt: NOW - 5000 } },
      view: {
        className: 'truce-banner at-war',
        title: 'СРЫВ ПЕРЕМИРИЯ',
        text: 'Бой официально разрешён. До конца события:',
        dated: true,
        empty: null,
        cells: ['0 ДНЕЙ', '00 ЧАСОВ', '00 МИНУТ', '00 СЕКУНД'],
      },
    },
    ...[
      ['a text', '2026-02-01T00:00:00Z'],
      ['a number too large for a date', 1e300],
      ['an object', { at: 5 }],
      ['a boolean', true],
    ].map(([kind, value]) => ({
      name: `a start time that is ${kind as string}`,
      reply: { event: { phase: 'TRUCE', eventStartAt: value } },
      view: { className: 'truce-banner', title: 'ПЕРЕМИРИЕ', text: 'Дата официального начала войны пока не назначена.', dated: false, empty: waiting, cells: [] },
    })),
  ] as { name: string; reply: unknown; view: null | { className: string; title: string; text: string; dated: boolean; empty: string | null; cells: string[] } }[])(
    '$name',
    async ({ reply, view }) => {
      const { page, requests, tracked } = await banner(reply, { shown: view !== null });
      expect(requests).toEqual(['GET']);
      const seen = await bannerView(page);
      expect(tracked.console.filter((line) => line.startsWith('pageerror'))).toEqual([]);
      if (view === null) {
        expect(seen).toBeNull();
        return;
      }
      expect(seen).toMatchObject({ className: view.className, heading: ' ГЛОБАЛЬНОЕ СОБЫТИЕ', title: view.title, text: view.text, empty: view.empty, cells: view.cells });
      expect(seen!.small.length).toBe(view.dated ? 1 : 0);
      if (view.dated) expect(seen!.small[0]).toMatch(/ по Москве$/);
    },
  );

  it('formats the target in Moscow time and marks stale data', async () => {
    const { page } = await banner({ event: { phase: 'TRUCE', eventStartAt: Date.UTC(2031, 0, 15, 9, 5), stale: true } });
    const { small } = (await bannerView(page))!;
    expect(small[0]).toMatch(/^15 января.* 12:05 по Москве$/);
    expect(small[1]).toBe('Сервер не отвечает — время последнее известное');
    expect(await page.getAttribute('.truce-copy small:last-child', 'class')).toBe('truce-stale');
  });

  it('fetches once a minute, keeps the last event through failures, ticks every second and stops on leaving', async () => {
    // Without page transitions, leaving needs no animation frames from the paused clock.
    const tracked = await ownPage({ shell: shellFor(coreSnapshot()), reducedMotion: true });
    const { page } = tracked;
    const headers: Record<string, string>[] = [];
    let count = 0;
    await page.route('**/event/truce', (route) => {
      count += 1;
      headers.push(route.request().headers());
      if (count === 1) return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ event: { phase: 'TRUCE', eventStartAt: NOW + 120_000 } }) });
      if (count === 2) return route.fulfill({ status: 500, body: '' });
      return route.abort();
    });
    await page.clock.install({ time: NOW });
    await page.goto(suite.server.origin + '/');
    await page.waitForSelector('.truce-cell');
    // From here the page's time moves only when the test moves it.
    await page.clock.pauseAt(NOW + 10_000);
    const seconds = () => page.$$eval('.truce-cell strong', (nodes) => Number(nodes[3].textContent));
    const before = await seconds();
    await page.clock.runFor(1000);
    await expect.poll(seconds).toBe(before - 1);
    expect(headers[0].accept).toBe('application/json');
    expect(headers[0].cookie).toBeUndefined();
    expect(count).toBe(1);

    await page.clock.runFor(60_000);
    await expect.poll(() => count).toBe(2);
    await page.clock.runFor(60_000);
    await expect.poll(() => count).toBe(3);
    // The failures left the event in place; its countdown reached zero and stays there.
    await page.clock.runFor(1000);
    expect((await bannerView(page))!.cells).toEqual(['0 ДНЕЙ', '00 ЧАСОВ', '00 МИНУТ', '00 СЕКУНД']);

    await page.click('nav a:has-text("Логи")');
    for (let step = 0; step < 50 && !(await page.$('.logs-page')); step += 1) await page.clock.runFor(100);
    expect(await page.$('.home-page')).toBeNull();
    await page.clock.runFor(180_000);
    await page.waitForTimeout(200);
    expect(count).toBe(3);
  });
});

describe('hero', () => {
  const still = (snapshot = coreSnapshot({ install: idle })) => home(snapshot, { reducedMotion: true });

  it('the main button shows where the keyboard is: a ring of 3:1 or more all around it', async () => {
    const { page } = await still();
    const clip = await boxOf(page, '.launch-button', 10);
    const button = await boxOf(page, '.launch-button');
    const unfocused = await pixels(page, clip);
    for (let step = 0; step < 40 && !(await page.evaluate(() => document.activeElement?.classList.contains('launch-button'))); step += 1) {
      await page.keyboard.press('Tab');
    }
    expect(await page.evaluate(() => document.activeElement?.matches('.launch-button:focus-visible'))).toBe(true);
    const focused = await pixels(page, clip);
    let changed = 0;
    for (let at = 0; at < focused.data.length; at += 4) {
      if (contrast(luminance(unfocused.data, at), luminance(focused.data, at)) >= 3) changed += 1;
    }
    // At least a line of pixels the length of the button's outline.
    expect(changed).toBeGreaterThanOrEqual(2 * (button.width + button.height));
  });

  it('the edge shadow lies under the text, the button and the scene labels', async () => {
    const { page } = await still();
    const parts = ['.hero-copy .eyebrow', '.hero-copy h1', '.hero-copy > p', '.launch-button', '.scene-coordinate', '.scene-label'];
    const shots = () => Promise.all(parts.map(async (selector) => pixels(page, await boxOf(page, selector))));
    const shaded = await shots();
    await addRule(page, '.hero-panel::after { display: none !important; }');
    const bare = await shots();
    // Pixels of the content itself (brighter than the panel's ground) that the shadow darkens (it
    // takes up to half the light at the panel's edges; smoothing may differ by a few levels).
    const darkened = parts.map((selector, index) => {
      let count = 0;
      for (let at = 0; at < bare[index].data.length; at += 4) {
        const without = luminance(bare[index].data, at);
        const withShadow = luminance(shaded[index].data, at);
        if (without > 0.04 && withShadow < without && contrast(without, withShadow) > 1.25) count += 1;
      }
      return `${selector}: ${count}`;
    });
    expect(darkened).toEqual(parts.map((selector) => `${selector}: 0`));
  });

  it('the outlined word shows the letters\u2019 outline alone, no contour inside a letter', async () => {
    const { page } = await still();
    const clip = await boxOf(page, '.hero-copy h1 em', 4);
    const outlined = await pixels(page, clip);
    await addRule(page, '.hero-copy h1 em { color: #fff !important; -webkit-text-stroke: 0 !important; }');
    const filled = await pixels(page, clip);
    const inside = (x: number, y: number) => {
      // Inside a letter, 2 px clear of its edge.
      for (let dy = -2; dy <= 2; dy += 1) {
        for (let dx = -2; dx <= 2; dx += 1) {
          const nx = x + dx;
          const ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= filled.width || ny >= filled.height) return false;
          if (luminance(filled.data, (ny * filled.width + nx) * 4) < 0.5) return false;
        }
      }
      return true;
    };
    let interior = 0;
    const lines: string[] = [];
    for (let y = 0; y < filled.height; y += 1) {
      for (let x = 0; x < filled.width; x += 1) {
        if (!inside(x, y)) continue;
        interior += 1;
        if (luminance(outlined.data, (y * outlined.width + x) * 4) > 0.02) lines.push(`${x},${y}`);
      }
    }
    expect(interior).toBeGreaterThan(1000);
    expect(lines.slice(0, 10)).toEqual([]);
  });

  it.each([
    { width: 1000, height: 650 },
    { width: 1280, height: 780 },
    { width: 1920, height: 1080 },
  ])('the outlined word at $width×$height: no letter\u2019s outline runs into its neighbour\u2019s', async (size) => {
    const { page } = await still();
    await page.setViewportSize(size);
    // The word alone: the first line's letters reach into its box.
    await addRule(page, '.hero-copy h1 { color: transparent !important; }');
    const word = await page.textContent('.hero-copy h1 em');
    expect(word).toBe('TALMA');
    // The separate shapes the outlines of `text` form, drawn in the word's place and style.
    const shapesOf = async (text: string) => {
      await page.$eval('.hero-copy h1 em', (em, text) => (em.textContent = text), text);
      return outlineShapes(await pixels(page, await boxOf(page, '.hero-copy h1 em', 4)));
    };
    const alone = new Map<string, number>();
    for (const letter of new Set(word!)) alone.set(letter, await shapesOf(letter));
    // Two neighbours that do not touch make as many shapes as each of them alone.
    const touching: string[] = [];
    for (let at = 0; at + 1 < word!.length; at += 1) {
      const pair = word!.slice(at, at + 2);
      if ((await shapesOf(pair)) !== alone.get(pair[0])! + alone.get(pair[1])!) touching.push(pair);
    }
    expect(touching).toEqual([]);
  });
});

/** How many separate shapes the lit pixels (luminance above 0.02) form, neighbours by side or corner. */
function outlineShapes({ width, height, data }: { width: number; height: number; data: number[] }): number {
  const lit = (x: number, y: number) => luminance(data, (y * width + x) * 4) > 0.02;
  const seen = new Uint8Array(width * height);
  let shapes = 0;
  for (let start = 0; start < width * height; start += 1) {
    if (seen[start] || !lit(start % width, Math.floor(start / width))) continue;
    shapes += 1;
    seen[start] = 1;
    const stack = [start];
    while (stack.length > 0) {
      const at = stack.pop()!;
      const x = at % width;
      const y = Math.floor(at / width);
      for (let dy = -1; dy <= 1; dy += 1) {
        for (let dx = -1; dx <= 1; dx += 1) {
          const nx = x + dx;
          const ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
          const next = ny * width + nx;
          if (seen[next] || !lit(nx, ny)) continue;
          seen[next] = 1;
          stack.push(next);
        }
      }
    }
  }
  return shapes;
}
