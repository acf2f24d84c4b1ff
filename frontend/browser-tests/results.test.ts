// What an operation did reaches the player where they are: the outcome is kept by the page as a
// whole, not by the page that started the work, and each page's live region says what it must.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { makeMod, shellFor } from './support/pages';
import { coreSnapshot, idle } from './support/snapshot';
import { useBrowserSuite } from './support/suite';
import type { InstallState } from '../src/lib/types';

const suite = useBrowserSuite();

const checking: InstallState = { ...idle, active: true, cancellable: true, stage: 'Установка Minecraft 1.21.1', totalBytes: 0 };

async function go(page: Page, path: string, ready: string) {
  await page.click(`nav a[href="${path}"]`);
  await page.waitForSelector(ready);
}

async function launchButton(page: Page) {
  return page.$eval('.launch-button', (node) => ({
    label: node.querySelector('strong')!.textContent,
    small: node.querySelector('small')!.textContent,
    spinning: node.querySelector('.launch-icon svg')!.classList.contains('spin'),
  }));
}

describe('a file check', () => {
  it('started on Install and ended while the player is on Home: Home says what it did, and so does Install on return', async () => {
    const before = coreSnapshot({ launchState: 'ready', install: idle });
    const tracked = await suite.open('/install', {
      shell: shellFor(before, { answers: { install_state: checking }, hold: ['verify_profile'] }),
      ready: '.page-title',
    });
    const { page } = tracked;
    await page.click('.install-main .secondary-button');
    // The stage shows on the button that was pressed, not on the install button.
    await page.waitForSelector(`.install-main .secondary-button .button-stage:text-is("${checking.stage}")`);
    expect(await page.textContent('.install-main .primary-button')).toBe('Установить / обновить');
    expect(await page.$('.install-main .primary-button svg.spin')).toBeNull();
    expect(await page.$('.install-main .secondary-button svg.spin')).not.toBeNull();

    await go(page, '/', '.home-page');
    // Home shows the check at work, not a game ready to start.
    await expect.poll(() => launchButton(page)).toEqual({ label: checking.stage, small: 'KYV TALMA / PROFILE', spinning: true });
    expect(await page.textContent('.launch-result')).toBe('');

    await tracked.release('verify_profile', {
      answers: { verify_profile: { restoredFiles: 1 }, install_state: idle, refresh_snapshot: before, check_server: before },
    });
    await expect.poll(() => page.textContent('.launch-result')).toBe('Восстановлено файлов: 1');
    expect(await page.getAttribute('.launch-result', 'role')).toBe('status');
    expect(await launchButton(page)).toEqual({ label: 'ЗАПУСТИТЬ', small: 'KYV TALMA / READY', spinning: false });

    await go(page, '/install', '.install-result');
    expect(await page.textContent('.install-result')).toBe('Восстановлено файлов: 1');
    expect(await page.textContent('.install-main .secondary-button')).toBe('Проверить файлы');
  });

  it.each([
    { name: 'files restored', answer: { restoredFiles: 3 }, said: 'Восстановлено файлов: 3' },
    { name: 'nothing to restore', answer: { restoredFiles: 0 }, said: 'Все файлы в порядке' },
  ])("Home's «ИСПРАВИТЬ ОШИБКУ» says what the repair did: $name", async ({ answer, said }) => {
    const broken = coreSnapshot({ launchState: 'repair', install: idle });
    const mended = coreSnapshot({ launchState: 'ready', install: idle });
    const tracked = await suite.open('/', {
      shell: shellFor(broken, { answers: { install_state: { ...checking, stage: 'Загрузка модификаций' } }, hold: ['verify_profile'] }),
      ready: '.home-page',
    });
    const { page } = tracked;
    await page.click('.launch-button');
    await expect.poll(() => launchButton(page)).toEqual({ label: 'Загрузка модификаций', small: 'KYV TALMA / PROFILE', spinning: true });
    await tracked.release('verify_profile', {
      answers: { verify_profile: answer, install_state: idle, refresh_snapshot: mended, check_server: mended },
    });
    await expect.poll(() => page.textContent('.launch-result')).toBe(said);
    expect((await launchButton(page)).label).toBe('ЗАПУСТИТЬ');
    // The next operation starts with no outcome of the one before.
    await page.click('.launch-button');
    await expect.poll(() => page.textContent('.launch-result')).toBe('');
  });
});

describe('live regions', () => {
  it('Enter in the password field while another operation runs is said, and the note goes when it ends', async () => {
    const guest = coreSnapshot({ account: null, launchState: 'ready', install: idle });
    const tracked = await suite.open('/logs', {
      shell: shellFor(guest, { answers: { export_diagnostics: { path: '/tmp/a.zip', size: 1 } }, hold: ['export_diagnostics'] }),
      ready: '.page-title',
    });
    const { page } = tracked;
    await page.click('.log-toolbar .primary-button');
    await go(page, '/account', '.auth-card form');
    await page.fill('input[name="username"]', 'steve_k');
    await page.fill('input[name="password"]', 'right-password');
    expect(await page.textContent('.auth-card .form-note')).toBe('');
    await page.press('input[name="password"]', 'Enter');
    await expect.poll(() => page.textContent('.auth-card .form-note')).toBe('Дождитесь окончания текущей операции, затем повторите.');
    expect(await page.getAttribute('.auth-card .form-note', 'role')).toBe('status');
    expect((await tracked.calls()).some((call) => call.cmd === 'login_kyv')).toBe(false);
    await tracked.release('export_diagnostics');
    await expect.poll(() => page.textContent('.auth-card .form-note')).toBe('');
  });

  it('a jar added is announced by name', async () => {
    const added = makeMod({ id: 'extra', displayName: 'Extra Mod', origin: 'player', source: 'Пользовательский файл' });
    const before = coreSnapshot({ mods: [makeMod()] });
    const tracked = await suite.open('/mods', {
      shell: shellFor(before, { fileDialog: '/home/p/Downloads/extra.jar', answers: { add_user_mod: added } }),
      ready: '.page-title',
    });
    const { page } = tracked;
    expect(await page.textContent('.mods-result')).toBe('');
    await page.click('button:has-text("Добавить .jar")');
    await expect.poll(() => page.textContent('.mods-result')).toBe('Мод добавлен: Extra Mod');
    expect(await page.getAttribute('.mods-result', 'role')).toBe('status');
  });
});
