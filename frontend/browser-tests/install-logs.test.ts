import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { HOSTILE, loadPage, markupFree, shellFor, type OpenOptions } from './support/pages';
import { coreSnapshot, idle } from './support/snapshot';
import { useBrowserSuite } from './support/suite';
import type { LaunchState, LauncherSnapshot } from '../src/lib/types';

const suite = useBrowserSuite();

function open(path: string, snapshot: LauncherSnapshot, options: OpenOptions = {}) {
  return suite.open(path, { shell: shellFor(snapshot), ready: '.page-title', ...options });
}

async function installView(page: Page) {
  return page.evaluate(() => ({
    folder: document.querySelector('.path-card code')!.textContent,
    stages: [...document.querySelectorAll('.stage-list li')].map(
      (row) => `${row.classList.contains('done') ? '✓' : '○'} ${row.textContent}`,
    ),
    progress: document.querySelector('.install-progress .progress-head')?.textContent ?? null,
    transfer: document.querySelector('.install-progress > small')?.textContent ?? null,
    buttons: [...document.querySelectorAll('.button-row button')].map(
      (button) =>
        `${button.className}:${button.textContent}:${
          (button as HTMLButtonElement).disabled || button.getAttribute('aria-disabled') === 'true' ? 'off' : 'on'
        }${
          button.querySelector('svg.spin') ? ':spin' : ''
        }`,
    ),
    requirements: [...document.querySelectorAll('.requirements-card dl > div')].map((row) => row.textContent),
    locked: document.querySelector('.install-main .files-locked')?.textContent ?? null,
  }));
}

const allDone = [
  '✓ 01Директория и место',
  '✓ 02Java 21',
  '✓ 03Minecraft 1.21.1',
  '✓ 04NeoForge 21.1.238',
  '✓ 05Модификации',
  '✓ 06Проверка SHA-256',
];
const noneDone = allDone.map((row) => row.replace('✓', '○'));
const idleButtons = [
  'primary-button:Установить / обновить:on',
  'secondary-button:Проверить файлы:on',
];

describe('install page', () => {
  it.each([
    ...(['ready', 'update', 'repair'] as LaunchState[]).map((launchState) => ({
      name: `launchState ${launchState}: every stage done`,
      patch: { launchState },
      view: { stages: allDone, progress: null, buttons: idleButtons, locked: null },
    })),
    {
      name: 'the game runs: both buttons locked, and the page says why',
      patch: { launchState: 'running' as LaunchState },
      view: {
        stages: allDone,
        buttons: ['primary-button:Установить / обновить:off', 'secondary-button:Проверить файлы:off'],
        locked: 'Игра запущена: закройте игру, чтобы изменить файлы',
      },
    },
    {
      name: 'launchState install, no folder yet',
      patch: { launchState: 'install' as LaunchState, instancePath: '' },
      view: { folder: 'Будет выбрана автоматически', stages: noneDone, progress: null, buttons: idleButtons },
    },
    {
      name: 'launchState install with a folder: only the first stage done',
      patch: { launchState: 'install' as LaunchState },
      view: { stages: ['✓ 01Директория и место', ...noneDone.slice(1)], progress: null, buttons: idleButtons },
    },
    {
      name: 'a running download with its current file and a cancel button',
      patch: {
        install: { ...idle, active: true, cancellable: true, stage: 'Установка Minecraft 1.21.1', currentFile: 'client.jar', completedBytes: 512, totalBytes: 1024, speedBytesPerSecond: 100, etaSeconds: 5 },
      },
      view: {
        progress: 'Установка Minecraft 1.21.1 — client.jar50%',
        transfer: '512 Б / 1 КБ · 100 Б/с · осталось 5 с',
        buttons: [
          'primary-button:Установка Minecraft 1.21.1:on:spin',
          'secondary-button:Проверить файлы:on',
          'danger-button:Отменить:on',
        ],
      },
    },
    {
      name: 'a verification started elsewhere, total 0, not cancellable',
      patch: { install: { ...idle, active: true, stage: 'Проверка модификаций' } },
      view: {
        progress: 'Проверка модификацийВ РАБОТЕ',
        transfer: 'Загрузка и проверка файлов продолжается',
        buttons: ['primary-button:Проверка модификаций:on:spin', 'secondary-button:Проверить файлы:on'],
      },
    },
  ] as { name: string; patch: Partial<LauncherSnapshot>; view: Record<string, unknown> }[])('$name', async ({ patch, view }) => {
    const { page } = await open('/install', coreSnapshot(patch));
    const seen = await installView(page);
    expect(seen).toMatchObject(view);
    expect(seen.requirements).toEqual([
      'Minecraft1.21.1',
      'NeoForge21.1.238',
      'Java21 / 64-bit',
      'Память6–12 ГБ',
      'Раздачаkyv-talma.example',
    ]);
  });

  it('install and verify run as operations; cancel stays usable and goes straight to the core', async () => {
    const snapshot = coreSnapshot({ install: { ...idle, active: true, cancellable: true, stage: 'Загрузка', totalBytes: 0 } });
    const shell = shellFor(snapshot, {
      answers: { install_profile: null, cancel_install: null },
      delays: { install_profile: 60_000 },
    });
    const tracked = await open('/install', snapshot, { shell });
    const { page } = tracked;
    await page.click('.primary-button');
    await page.waitForFunction(() => document.querySelector('.secondary-button')!.getAttribute('aria-disabled') === 'true');
    expect((await installView(page)).buttons).toEqual([
      'primary-button:Загрузка:off:spin',
      'secondary-button:Проверить файлы:off',
      'danger-button:Отменить:on',
    ]);
    await page.click('.danger-button');
    // Beside the install-state polls of the running operation.
    const commands = async () =>
      (await tracked.calls()).map((call) => call.cmd).filter((cmd) => !['bootstrap', 'install_state'].includes(cmd));
    await expect.poll(commands).toEqual(['install_profile', 'cancel_install']);
  });

  it.each([
    { width: 1000, height: 650 },
    { width: 1280, height: 780 },
  ])('at $width×$height during an install the whole button row shows without scrolling', async (size) => {
    const install = {
      ...idle,
      active: true,
      cancellable: true,
      stage: 'Загрузка модификаций',
      currentFile: 'create-6.0.4.jar',
      completedBytes: 10,
      totalBytes: 100,
      speedBytesPerSecond: 5,
      etaSeconds: 20,
    };
    const snapshot = coreSnapshot({ launchState: 'install', install });
    const tracked = await suite.newPage({ shell: shellFor(snapshot) });
    await tracked.page.setViewportSize(size);
    await loadPage(tracked, suite.server, '/install', { ready: '.install-progress' });
    const reach = await tracked.page.evaluate(() => {
      const content = document.querySelector('.content')!.getBoundingClientRect();
      const row = document.querySelector('.install-main .button-row')!.getBoundingClientRect();
      return { scrolled: document.querySelector('.content')!.scrollTop, below: Math.max(0, Math.ceil(row.bottom - content.bottom)) };
    });
    expect(reach).toEqual({ scrolled: 0, below: 0 });
    expect(await tracked.page.isVisible('.button-row .danger-button')).toBe(true);
  });

  it.each([
    { name: 'files in order', answer: { restoredFiles: 0 }, said: 'Все файлы в порядке' },
    { name: 'two restored', answer: { restoredFiles: 2 }, said: 'Восстановлено файлов: 2' },
    { name: "the server's newer pack installed", answer: { restoredFiles: 1, packUpdatedTo: '1.9.0' }, said: 'Сборка обновлена до 1.9.0' },
    { name: 'a core that gives no count', answer: null, said: 'Проверка завершена' },
  ])('"Проверить файлы" says what the check found: $name', async ({ answer, said }) => {
    const snapshot = coreSnapshot();
    const tracked = await open('/install', snapshot, { shell: shellFor(snapshot, { answers: { verify_profile: answer } }) });
    const { page } = tracked;
    expect(await page.textContent('.install-result')).toBe('');
    await page.click('.install-main .secondary-button');
    await expect.poll(() => page.textContent('.install-result')).toBe(said);
    expect(await page.getAttribute('.install-result', 'role')).toBe('status');
    // A new operation from this page clears it; a failed check says nothing of files in order.
    await tracked.setShell({ failures: { verify_profile: { code: 'NETWORK_ERROR', message: 'Не удалось загрузить файл', retryable: true } } });
    await page.click('.install-main .secondary-button');
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.install-result')).toBe('');
  });

  it('while the game runs a press of either button starts nothing', async () => {
    const snapshot = coreSnapshot({ launchState: 'running' });
    const tracked = await open('/install', snapshot, { shell: shellFor(snapshot, { answers: { install_profile: null, verify_profile: null } }) });
    const { page } = tracked;
    await page.click('.install-main .primary-button', { force: true });
    await page.click('.install-main .secondary-button', { force: true });
    await page.waitForTimeout(300);
    expect((await tracked.calls()).map((call) => call.cmd).filter((cmd) => cmd !== 'bootstrap')).toEqual([]);
    expect(await page.getAttribute('.install-main .files-locked', 'role')).toBe('status');
  });

  it('a failed cancel is silent; a failed verification shows its error', async () => {
    const snapshot = coreSnapshot({ install: { ...idle, cancellable: true } });
    const failures = {
      cancel_install: { code: 'X', message: 'не отменилось', retryable: false },
      verify_profile: { code: 'VERIFY_FAILED', message: 'Файлы повреждены', retryable: true },
    };
    const { page } = await open('/install', snapshot, { shell: shellFor(snapshot, { failures }) });
    await page.click('.danger-button');
    await page.waitForTimeout(300);
    expect(await page.$('.error-notice')).toBeNull();
    await page.click('.secondary-button');
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe('Файлы повреждены');
  });
});

// The core closes an operation (its stage inactive, nothing to cancel) before its answer comes; a
// poll during the operation had shown it running. Once the failure's answer has arrived, the page
// shows no progress and no "Отменить" from before the end.
describe('an operation that failed or was cancelled', () => {
  const running = { ...idle, active: true, cancellable: true, stage: 'Проверка файлов', completedBytes: 400, totalBytes: 1000, speedBytesPerSecond: 17 * 1024, etaSeconds: 10 };
  const failed = { code: 'NETWORK_ERROR', message: 'Не удалось загрузить файл', retryable: true };
  const cancelled = { code: 'DOWNLOAD_CANCELLED', message: 'Загрузка отменена пользователем', retryable: true };
  it.each([
    { name: 'a failed file check on the install page', path: '/install', press: '.secondary-button', command: 'verify_profile', failure: failed, closing: 'Ошибка проверки' },
    { name: 'a cancelled file check on the install page', path: '/install', press: '.secondary-button', command: 'verify_profile', failure: cancelled, closing: 'Ошибка проверки', cancel: true },
    { name: 'a failed install from home', path: '/', press: '.launch-button', command: 'install_profile', failure: failed, closing: 'Ошибка установки' },
    { name: 'a cancelled install from home', path: '/', press: '.launch-button', command: 'install_profile', failure: cancelled, closing: 'Ошибка установки' },
  ])('$name', async ({ path, press, command, failure, closing, cancel }) => {
    const before = coreSnapshot({ launchState: path === '/' ? 'install' : 'ready', install: idle });
    const after = { ...before, install: { ...running, stage: closing, active: false, cancellable: false } };
    const tracked = await suite.open(path, {
      shell: shellFor(before, { answers: { install_state: running, cancel_install: null }, hold: [command] }),
      ready: path === '/' ? '.home-page' : '.page-title',
    });
    const { page } = tracked;
    const progress = path === '/' ? '.hero-progress' : '.install-progress';
    await page.click(press);
    await page.waitForSelector(progress);
    if (cancel) await page.click('.danger-button');
    await tracked.release(command, {
      answers: { install_state: after.install, refresh_snapshot: after, check_server: after },
      failures: { [command]: failure },
    });
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe(failure.message);
    await page.waitForFunction(
      (progress) => !document.querySelector(progress) && !document.querySelector('.danger-button'),
      progress,
      { timeout: 1_000 },
    );
    if (path === '/') expect(await page.textContent('.launch-button strong')).toBe('УСТАНОВИТЬ');
  });
});

async function logLines(page: Page) {
  return page.$$eval('.log-panel pre > span', (rows) => rows.map((row) => [...row.children].map((c) => c.textContent).join(' ')));
}

describe('logs page', () => {
  const lines = [
    '2025-01-01T10:00:00Z [INFO] KYV TALMA Launcher 0.3.5 initialized',
    '2025-01-01T10:00:01Z [WARN] Remote manifest unavailable, local fallback kept: info missing',
    '2025-01-01T10:00:02Z [INFO] Mod check: one error found',
    '2025-01-01T10:00:03Z [GAME-ERR] java.lang.Error: boom',
    '2025-01-01T10:00:04Z [GAME-ERR] [Render thread/WARN] Warning: slow',
    '2025-01-01T10:00:05Z [INFO] Same line',
    '2025-01-01T10:00:05Z [INFO] Same line',
    `2025-01-01T10:00:06Z [INFO] ${HOSTILE}`,
  ];

  it.each([
    { level: 'ALL', picked: [0, 1, 2, 3, 4, 5, 6, 7] },
    { level: 'INFO', picked: [0, 1, 2, 5, 6, 7] },
    { level: 'WARN', picked: [1, 4] },
    { level: 'ERROR', picked: [2, 3, 7] },
  ])('filter $level lists its lines numbered from 0001 and copies exactly those', async ({ level, picked }) => {
    const { page } = await open('/logs', coreSnapshot({ latestLogs: lines }));
    await page.click(`.log-toolbar .segmented button:has-text("${level}")`);
    expect(await page.$$eval('.log-toolbar .segmented button.active', (b) => b.map((n) => n.textContent))).toEqual([level]);
    const expected = picked.map((index, position) => `${String(position + 1).padStart(4, '0')} ${lines[index]}`);
    expect(await logLines(page)).toEqual(expected);
    await page.click('button:has-text("Копировать")');
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(picked.map((i) => lines[i]).join('\n'));
    expect(await markupFree(page)).toBe(true);
  });

  it('an empty log, or a filter that matches nothing, shows "0000 Лог пока пуст."; copy then writes an empty text', async () => {
    const { page } = await open('/logs', coreSnapshot({ latestLogs: [] }));
    expect(await logLines(page)).toEqual(['0000 Лог пока пуст.']);
    await page.evaluate(() => navigator.clipboard.writeText('before'));
    await page.click('button:has-text("Копировать")');
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('');

    const other = await open('/logs', coreSnapshot({ latestLogs: ['2025 [INFO] ok'] }));
    await other.page.click('.segmented button:has-text("ERROR")');
    expect(await logLines(other.page)).toEqual(['0000 Лог пока пуст.']);
  });

  it('"Копировать" says that it copied, or that it could not, for a moment', async () => {
    const { page } = await open('/logs', coreSnapshot({ latestLogs: lines.slice(0, 2) }));
    const copy = '.log-toolbar > button.secondary-button >> nth=0';
    await page.click(copy);
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(lines.slice(0, 2).join('\n'));
    expect(await page.textContent(copy)).toBe('Скопировано');
    await expect.poll(() => page.textContent(copy), { timeout: 5_000 }).toBe('Копировать');
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));
    });
    await page.click(copy);
    await expect.poll(() => page.textContent(copy)).toBe('Не удалось скопировать');
  });

  it('without a snapshot (a failed bootstrap) the folder and the diagnostics are still offered', async () => {
    const failure = { code: 'IO_ERROR', message: 'Не удалось создать структуру папок модов', retryable: true };
    const tracked = await suite.open('/logs', {
      shell: { failures: { bootstrap: failure }, answers: { export_diagnostics: { path: '/d.zip', size: 10 } } },
      ready: '.log-toolbar',
    });
    const { page } = tracked;
    expect(await page.textContent('.log-panel pre')).toBe('0000Лог пока пуст.');
    await page.click('button:has-text("Папка")');
    await page.click('button:has-text("Диагностика")');
    await expect.poll(async () => (await tracked.calls()).map((call) => call.cmd)).toContain('export_diagnostics');
    expect((await tracked.calls()).map((call) => call.cmd)).toContain('open_logs');
  });

  it('"Диагностика" says where the archive went, copies its path and says so; the notice stays for the session', async () => {
    const folder = '/home/player/.local/share/KYV TALMA Launcher/diagnostics';
    const path = `${folder}/kyv-talma-diagnostics-20250101T000000Z.zip`;
    const snapshot = coreSnapshot();
    const tracked = await open('/logs', snapshot, {
      shell: shellFor(snapshot, { answers: { export_diagnostics: { path, size: 2048 } }, delays: { export_diagnostics: 300 } }),
    });
    const { page } = tracked;
    await page.click('button:has-text("Диагностика")');
    await page.waitForSelector('.diagnostics-saved');
    expect(await page.$$eval('.diagnostics-saved > div > *', (nodes) => nodes.map((node) => node.textContent))).toEqual([
      'Архив сохранён: kyv-talma-diagnostics-20250101T000000Z.zip',
      `Папка архива: ${folder}`,
    ]);
    expect(await page.getAttribute('.diagnostics-saved', 'role')).toBe('status');
    // The folder button says it opens the logs folder, not the archive's.
    expect(await page.$$eval('.log-toolbar > button', (buttons) => buttons.map((b) => [b.textContent, b.getAttribute('title') ?? '']))).toEqual([
      ['Копировать', ''],
      ['Папка логов', 'Открыть папку логов лаунчера'],
      ['Диагностика', ''],
    ]);
    const copyButton = '.diagnostics-saved button.secondary-button';
    await page.click(copyButton);
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(path);
    expect(await page.textContent(copyButton)).toBe('Путь скопирован');
    await expect.poll(() => page.textContent(copyButton), { timeout: 5_000 }).toBe('Копировать путь');
    // A clipboard that refuses is said too.
    await page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new Error('refused'));
    });
    await page.click(copyButton);
    await expect.poll(() => page.textContent(copyButton)).toBe('Не удалось скопировать');

    // Away from Logs and back: the last archive's notice is still there.
    await page.click('nav a[href="/"]');
    await page.waitForSelector('.home-page');
    await page.click('nav a[href="/logs"]');
    await page.waitForSelector('.logs-page');
    expect(await page.textContent('.diagnostics-saved strong')).toBe('Архив сохранён: kyv-talma-diagnostics-20250101T000000Z.zip');

    // A new export hides the last notice until it is done; a failed one shows none.
    const failure = { code: 'DIAGNOSTICS_FAILED', message: 'Архив не записан', retryable: true };
    await tracked.setShell({ script: { export_diagnostics: [{ failure }] } });
    await page.click('button:has-text("Диагностика")');
    await page.waitForSelector('.error-notice');
    expect(await page.$('.diagnostics-saved')).toBeNull();
    await page.click('button:has-text("Диагностика")');
    await page.waitForSelector('.diagnostics-saved');
    await page.click('.diagnostics-saved button[aria-label="Закрыть"]');
    expect(await page.$('.diagnostics-saved')).toBeNull();
  });

  it('"Папка" calls open_logs directly and stays silent on failure; "Диагностика" runs as an operation', async () => {
    const snapshot = coreSnapshot();
    const failure = { code: 'OPEN_LOGS_FAILED', message: 'Не удалось открыть папку', retryable: true };
    const exportFailure = { code: 'DIAGNOSTICS_FAILED', message: 'Архив не записан', retryable: true };
    const tracked = await open('/logs', snapshot, {
      shell: shellFor(snapshot, { failures: { open_logs: failure }, answers: { export_diagnostics: { path: '/d.zip', size: 10 } } }),
    });
    const { page } = tracked;
    await page.click('button:has-text("Папка")');
    await page.click('button:has-text("Диагностика")');
    await expect.poll(async () => (await tracked.calls()).map((call) => call.cmd).slice(1)).toEqual([
      'open_logs',
      'export_diagnostics',
      'refresh_snapshot',
    ]);
    expect(await page.$('.error-notice')).toBeNull();
    await tracked.setShell({ failures: { export_diagnostics: exportFailure } });
    await page.click('button:has-text("Диагностика")');
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe('Архив не записан');
  });
});
