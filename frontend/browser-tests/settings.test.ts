import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { FakeShellSetup, TrackedPage } from './support/browser';
import { shellFor } from './support/pages';
import { contrast, luminance, pixels } from './support/pixels';
import { coreSnapshot } from './support/snapshot';
import { useBrowserSuite } from './support/suite';
import type { LauncherSnapshot, UserSettings } from '../src/lib/types';

const suite = useBrowserSuite();

const saved = (settings: Partial<UserSettings> = {}) =>
  coreSnapshot({ settings: { ...coreSnapshot().settings, gameDirectory: '/games/kyv', ...settings } });

function open(snapshot: LauncherSnapshot = saved(), extra: FakeShellSetup = {}) {
  return suite.open('/settings', {
    shell: shellFor(snapshot, { answers: { save_settings: snapshot, reset_settings: snapshot }, ...extra }),
    ready: '.settings-grid',
  });
}

const field = (page: Page, caption: string) => page.locator('label', { has: page.locator(`span:text-is("${caption}")`) }).locator('input, select').first();

async function savedSettings(tracked: TrackedPage): Promise<UserSettings[]> {
  return (await tracked.calls()).filter((call) => call.cmd === 'save_settings').map((call) => (call.args as { settings: UserSettings }).settings);
}

async function save(tracked: TrackedPage) {
  const before = (await savedSettings(tracked)).length;
  await tracked.page.click('.settings-actions .primary-button');
  await expect.poll(async () => (await savedSettings(tracked)).length).toBe(before + 1);
  return (await savedSettings(tracked)).at(-1)!;
}

describe('settings form', () => {
  it.each(['Путь к экземпляру', 'Ширина'])(
    'the field "%s" shows where the keyboard is: a ring of 3:1 or more all around it',
    async (caption) => {
      const { page } = await open();
      const input = field(page, caption);
      await input.scrollIntoViewIfNeeded();
      const box = (await input.boundingBox())!;
      const clip = { x: box.x - 8, y: box.y - 8, width: box.width + 16, height: box.height + 16 };
      const unfocused = await pixels(page, clip);
      // Reached by the keyboard, as a player tabs to it.
      await input.focus();
      await page.keyboard.press('Shift+Tab');
      await page.keyboard.press('Tab');
      expect(await input.evaluate((node) => node === document.activeElement && node.matches(':focus-visible'))).toBe(true);
      // The text caret blinks: the field is pictured with it hidden.
      await input.evaluate((node) => ((node as HTMLElement).style.caretColor = 'transparent'));
      const focused = await pixels(page, clip);
      let changed = 0;
      for (let at = 0; at < focused.data.length; at += 4) {
        if (contrast(luminance(unfocused.data, at), luminance(focused.data, at)) >= 3) changed += 1;
      }
      expect(changed).toBeGreaterThanOrEqual(2 * (box.width + box.height));
    },
  );

  it('shows the saved settings in four panels, the version and the update channel', async () => {
    const { page } = await open(saved({ javaPath: '/opt/jdk21/bin/java', jvmArguments: ['-XX:+UseG1GC', '-Dfoo=1'] }));
    expect(await page.$$eval('.settings-section h2', (n) => n.map((h) => h.textContent))).toEqual([
      'Игра и Java',
      'Интерфейс лаунчера',
      'Сеть и запуск',
      'Интерфейс Minecraft',
    ]);
    expect(await field(page, 'Путь к экземпляру').inputValue()).toBe('/games/kyv');
    expect(await field(page, 'Путь к Java 21').inputValue()).toBe('/opt/jdk21/bin/java');
    expect(await field(page, 'JVM аргументы').inputValue()).toBe('-XX:+UseG1GC -Dfoo=1');
    expect(await field(page, 'Качество 3D').inputValue()).toBe('high');
    await page.waitForFunction(() => document.querySelector('.launcher-version strong')!.textContent === '0.3.5');
    expect(await page.$$eval('.launcher-version > *', (n) => n.map((e) => e.textContent))).toEqual([
      'ВЕРСИЯ ЛАУНЧЕРА',
      '0.3.5',
      'Канал обновлений: stable',
    ]);
    expect(await page.textContent('.save-feedback')).toBe('Изменения сохраняются в профиль');
  });

  it('a failing version query shows "dev"; a configured channel shows', async () => {
    const snapshot = coreSnapshot({ config: { ...coreSnapshot().config, updateChannel: 'beta' } });
    const { page } = await open(snapshot, { version: null });
    await page.waitForFunction(() => document.querySelector('.launcher-version strong')!.textContent === 'dev');
    expect(await page.textContent('.launcher-version > :last-child')).toBe('Канал обновлений: beta');
  });

  it.each([
    {
      name: 'untouched: sent as loaded, no Java path, device null',
      edit: async () => {},
      expected: (s: UserSettings) => s,
    },
    {
      name: 'empty width and a maximum below the minimum go through as typed',
      edit: async (page: Page) => {
        await field(page, 'Ширина').fill('');
        await field(page, 'Макс. память, МБ').fill('1024');
        await field(page, 'Параллельные загрузки').fill('12');
      },
      expected: (s: UserSettings) => ({ ...s, width: 0, maxMemoryMb: 1024, parallelDownloads: 12 }),
    },
    {
      name: 'arguments typed one key at a time keep their blank and split at whitespace',
      edit: async (page: Page) => {
        const input = field(page, 'JVM аргументы');
        await input.fill('');
        await input.pressSequentially('-Xss4m  -Dkyv=1 ');
        expect(await input.inputValue()).toBe('-Xss4m  -Dkyv=1 ');
      },
      expected: (s: UserSettings) => ({ ...s, jvmArguments: ['-Xss4m', '-Dkyv=1'] }),
    },
    {
      name: 'a Java path typed and emptied again is sent as absent',
      edit: async (page: Page) => {
        await field(page, 'Путь к Java 21').fill('/opt/java');
        await field(page, 'Путь к Java 21').fill('');
      },
      expected: (s: UserSettings) => s,
    },
    {
      name: 'switches, slider and choices',
      edit: async (page: Page) => {
        await page.click('.toggle-row:has-text("Полноэкранный режим") input');
        await page.click('.toggle-row:has-text("Прозрачная листва") input');
        await field(page, 'Громкость').press('End');
        await field(page, 'Анимации').selectOption('reduced');
        await field(page, 'Качество 3D').selectOption('low');
      },
      expected: (s: UserSettings) => ({ ...s, fullscreen: true, transparentLeaves: true, soundVolume: 1, motion: 'reduced', sceneQuality: 'low' }),
    },
  ])('save: $name', async ({ edit, expected }) => {
    const snapshot = saved();
    const tracked = await open(snapshot);
    await edit(tracked.page);
    const sent = await save(tracked);
    expect(sent).toEqual(expected(snapshot.settings));
    expect('javaPath' in sent).toBe(false);
  });

  it('the form is taken once: later snapshots and a reset leave it alone, and saving sends what it shows', async () => {
    const first = saved({ minMemoryMb: 3072 });
    const tracked = await open(first);
    const { page } = tracked;
    await field(page, 'Путь к экземпляру').fill('/games/edited');
    const later = saved({ minMemoryMb: 4096, javaPath: '/recorded/by/install' });
    await tracked.setShell({ answers: { refresh_snapshot: later, reset_settings: later } });
    await page.click('.settings-actions .secondary-button:has-text("Сбросить")');
    await expect.poll(async () => (await tracked.calls()).map((c) => c.cmd).slice(-2)).toEqual(['reset_settings', 'refresh_snapshot']);
    expect(await page.textContent('.save-feedback')).toBe('Изменения сохраняются в профиль');
    expect(await field(page, 'Мин. память, МБ').inputValue()).toBe('3072');
    expect(await field(page, 'Путь к Java 21').inputValue()).toBe('');
    const sent = await save(tracked);
    expect(sent).toEqual({ ...first.settings, gameDirectory: '/games/edited' });

    // Coming back to the page reads the snapshot again.
    await page.click('nav a:has-text("Логи")');
    await page.waitForSelector('.logs-page');
    await page.click('nav a:has-text("Настройки")');
    await page.waitForSelector('.settings-grid');
    expect(await field(page, 'Мин. память, МБ').inputValue()).toBe('4096');
  });

  it('save feedback: saving, saved, back to idle on an edit; a refusal keeps the form, shows the error and says it was not saved', async () => {
    const snapshot = saved();
    const refusal = { code: 'INVALID_SETTINGS', message: 'Ширина окна меньше 800', retryable: false };
    const tracked = await open(snapshot, { delays: { save_settings: 4000 } });
    const { page } = tracked;
    await page.click('.settings-actions .primary-button');
    await page.waitForSelector('.save-feedback.saving');
    expect(await page.textContent('.save-feedback')).toBe('Записываем настройки…');
    expect(await page.textContent('.settings-actions .primary-button')).toBe('Сохранение…');
    expect(await page.getAttribute('.settings-actions .secondary-button', 'aria-disabled')).toBe('true');
    // Locked: a press while the save runs starts nothing.
    await page.click('.settings-actions .secondary-button', { force: true });
    await page.click('.settings-actions .primary-button', { force: true });
    expect((await tracked.calls()).filter((call) => ['save_settings', 'reset_settings'].includes(call.cmd))).toHaveLength(1);
    await page.waitForSelector('.save-feedback.saved', { timeout: 15_000 });
    expect(await page.textContent('.save-feedback')).toBe('Настройки сохранены');
    expect(await page.getAttribute('.settings-actions .primary-button', 'class')).toBe('primary-button save-success');
    expect(await page.textContent('.settings-actions .primary-button')).toBe('Сохранено');
    await field(page, 'Ширина').fill('640');
    expect(await page.textContent('.save-feedback')).toBe('Изменения сохраняются в профиль');

    await tracked.setShell({ failures: { save_settings: refusal } });
    await page.click('.settings-actions .primary-button');
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe('Ширина окна меньше 800');
    // Refused: the line beside the buttons does not say the changes are kept.
    expect(await page.textContent('.save-feedback.refused')).toBe('Настройки не сохранены');
    expect(await page.textContent('.settings-actions .primary-button')).toBe('Сохранить');
    expect(await field(page, 'Ширина').inputValue()).toBe('640');
    await field(page, 'Ширина').fill('1600');
    expect(await page.textContent('.save-feedback')).toBe('Изменения сохраняются в профиль');
  });

  it('without a snapshot (a failed bootstrap) the form still shows, and saving another game folder brings the view back', async () => {
    const failure = { code: 'IO_ERROR', message: 'Не удалось создать структуру папок модов', retryable: true };
    const answer = saved({ gameDirectory: '/games/elsewhere' });
    // No command gives a snapshot until the save.
    const tracked = await suite.open('/settings', { shell: { failures: { bootstrap: failure } }, ready: '.settings-grid' });
    const { page } = tracked;
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.topbar strong')).toBe('Minecraft  / NeoForge ');
    expect(await page.textContent('.launcher-version > :last-child')).toBe('Канал обновлений: stable');
    await page.click('.error-notice button[aria-label="Закрыть"]');
    await field(page, 'Путь к экземпляру').fill('/games/elsewhere');
    await tracked.setShell({ answers: { save_settings: answer, refresh_snapshot: answer, check_server: answer } });
    expect((await save(tracked)).gameDirectory).toBe('/games/elsewhere');
    await page.waitForSelector('.save-feedback.saved');
    expect(await page.textContent('.topbar strong')).toBe(`Minecraft ${answer.config.minecraftVersion} / NeoForge ${answer.config.loaderVersion}`);
    expect(await page.$('.error-notice')).toBeNull();
  });

  it('the interface preferences follow a save that succeeded, and a refused one changes nothing, not even after a restart', async () => {
    const refusal = { code: 'IO_ERROR', message: 'Не удалось сохранить настройки', retryable: true };
    const held = saved({ soundEnabled: true, sceneQuality: 'high', motion: 'system' });
    const tracked = await open(held, { failures: { save_settings: refusal } });
    const { page } = tracked;
    await page.click('.toggle-row:has-text("Звуки интерфейса") input');
    await field(page, 'Качество 3D').selectOption('off');
    await field(page, 'Анимации').selectOption('off');
    await page.click('.settings-actions .primary-button');
    await page.waitForSelector('.error-notice');
    await page.click('nav a:has-text("Главная")');
    await page.waitForSelector('.home-page');
    expect(await page.getAttribute('.scene-frame > div', 'class')).toBe('safe-scene safe-scene-high');
    expect(await page.evaluate(() => localStorage.length)).toBe(0);
    // A restart reads the core again, which still holds the settings in effect.
    await page.reload();
    await page.waitForSelector('.home-page');
    expect(await page.getAttribute('.scene-frame > div', 'class')).toBe('safe-scene safe-scene-high');

    const stored = saved({ soundEnabled: false, sceneQuality: 'off', motion: 'off' });
    await tracked.setShell({ script: { save_settings: [{ answer: stored }] }, answers: { refresh_snapshot: stored, check_server: stored } });
    await page.click('nav a:has-text("Настройки")');
    await page.waitForSelector('.settings-grid');
    await field(page, 'Качество 3D').selectOption('off');
    await page.click('.settings-actions .primary-button');
    await page.waitForSelector('.save-feedback.saved');
    await page.click('nav a:has-text("Главная")');
    await page.waitForSelector('.scene-off');
  });
});

const micStatus = (page: Page) => page.textContent('.voice-device-actions > span');
const deviceOptions = (page: Page) =>
  page.$$eval('.voice-device-field option', (options) => options.map((o) => `${(o as HTMLOptionElement).value}|${o.textContent}`));

describe('microphone search', () => {
  it.each([
    {
      name: 'names trimmed, blanks and repeats dropped, sorted; a saved unknown device stays first',
      device: '  Old USB Mic ',
      media: {
        devices: [
          { kind: 'audioinput', label: 'Яркий микрофон' },
          { kind: 'audioinput', label: ' Blue Yeti ' },
          { kind: 'audioinput', label: 'Blue Yeti' },
          { kind: 'audioinput', label: '   ' },
          { kind: 'audiooutput', label: 'Колонки' },
          { kind: 'audioinput', label: 'Автомобиль' },
        ],
      },
      status: 'Найдено: 3',
      // Russian collation puts Cyrillic before Latin.
      options: ['|Системный микрофон', 'Old USB Mic|Old USB Mic', 'Автомобиль|Автомобиль', 'Яркий микрофон|Яркий микрофон', 'Blue Yeti|Blue Yeti'],
      selected: 'Old USB Mic',
    },
    {
      name: 'no labelled input',
      device: null,
      media: { devices: [{ kind: 'audioinput', label: '' }] },
      status: 'Микрофоны не найдены',
      options: ['|Системный микрофон'],
      selected: '',
    },
    {
      name: 'permission refused',
      device: 'Blue Yeti',
      media: { devices: [], deny: true },
      status: 'Разрешите доступ к микрофону',
      options: ['|Системный микрофон', 'Blue Yeti|Blue Yeti'],
      selected: 'Blue Yeti',
    },
  ])('$name', async ({ device, media, status, options, selected }) => {
    const tracked = await open(saved({ voiceInputDevice: device }), { media });
    const { page } = tracked;
    expect(await micStatus(page)).toBe('Доступ запрашивается только для поиска');
    await page.click('.voice-device-actions button');
    await expect.poll(() => micStatus(page)).toBe(status);
    expect(await page.textContent('.voice-device-actions button')).toBe('Найти устройства');
    expect(await deviceOptions(page)).toEqual(options);
    expect(await page.inputValue('.voice-device-field select')).toBe(selected);
    const tracks = await page.evaluate(() => (window as unknown as { __kyvTracks: { opened: number; stopped: number } }).__kyvTracks);
    expect(tracks.stopped).toBe(tracks.opened);
  });

  it('a listing failure after the stream opened still stops its tracks', async () => {
    const tracked = await open(saved(), { media: { devices: [{ kind: 'audioinput', label: 'Mic' }] } });
    const { page } = tracked;
    await page.evaluate(() => {
      navigator.mediaDevices.enumerateDevices = () => Promise.reject(new Error('listing failed'));
    });
    await page.click('.voice-device-actions button');
    await expect.poll(() => micStatus(page)).toBe('Разрешите доступ к микрофону');
    expect(await page.evaluate(() => (window as unknown as { __kyvTracks: unknown }).__kyvTracks)).toEqual({ opened: 1, stopped: 1 });
  });

  it('choosing the system microphone sends ""', async () => {
    const tracked = await open(saved({ voiceInputDevice: 'Blue Yeti' }));
    await tracked.page.selectOption('.voice-device-field select', '');
    expect((await save(tracked)).voiceInputDevice).toBe('');
  });
});
