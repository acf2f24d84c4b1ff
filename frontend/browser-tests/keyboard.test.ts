// The keyboard's place after an action: Enter on a button that starts an operation leaves the
// focus on that button while the operation runs and after it ends, or, where the button goes
// with the outcome, on what replaced it. The focus never falls back to the page itself.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { FakeShellSetup } from './support/browser';
import { makeMod, shellFor } from './support/pages';
import { coreSnapshot, idle } from './support/snapshot';
import { useBrowserSuite } from './support/suite';
import type { LauncherSnapshot } from '../src/lib/types';

const suite = useBrowserSuite();

/**
 * Where the keyboard is: "the pressed button" (marked when it was pressed, whatever it shows
 * since), else the focused element's tag, classes and label, or "BODY".
 */
function focused(page: Page): Promise<string> {
  return page.evaluate(() => {
    const node = document.activeElement as (Element & { __pressed?: boolean }) | null;
    if (!node || node === document.body || node === document.documentElement) return 'BODY';
    if (node.__pressed) return 'the pressed button';
    const text = (node.getAttribute('aria-label') ?? node.textContent ?? '').trim().slice(0, 30);
    return `${node.tagName.toLowerCase()}.${[...node.classList].join('.')} ${text}`.trim();
  });
}

const account = { provider: 'kyv', username: 'steve_k', uuid: '0000', authenticated: true };
const guest = coreSnapshot({ account: null });
const signedIn = coreSnapshot({ account });
const locked = coreSnapshot({
  account: { ...account, authenticated: false },
  accountProblem: {
    code: 'KEYRING_UNAVAILABLE',
    message: 'Системное защищённое хранилище заблокировано',
    recommendation: 'Разблокируйте связку ключей системы и повторите попытку.',
    retryable: true,
  },
});
const refusal = { code: 'INVALID_CREDENTIALS', message: 'Неверное имя или пароль', retryable: false };

interface Case {
  name: string;
  path: string;
  snapshot: LauncherSnapshot;
  /** The button the keyboard presses. */
  button: string;
  /** The command its operation calls, held until the test lets it answer. */
  command: string;
  /** The core's set-up once the command answers. */
  after: FakeShellSetup;
  /** Fills the form first. */
  fill?: (page: Page) => Promise<void>;
  /** Where the keyboard is once the outcome shows (the button itself unless given). */
  then?: string;
}

const typed = (password: string) => async (page: Page) => {
  await page.fill('input[name="username"]', 'steve_k');
  await page.fill('input[name="password"]', password);
};

const cases: Case[] = [
  {
    name: 'home «УСТАНОВИТЬ»',
    path: '/',
    snapshot: coreSnapshot({ launchState: 'install', install: idle }),
    button: '.launch-button',
    command: 'install_profile',
    after: { answers: { install_profile: null, refresh_snapshot: coreSnapshot({ launchState: 'ready', install: idle }) } },
  },
  {
    name: 'settings «СОХРАНИТЬ»',
    path: '/settings',
    snapshot: coreSnapshot(),
    button: '.settings-actions .primary-button',
    command: 'save_settings',
    after: { answers: { save_settings: coreSnapshot() } },
  },
  {
    name: 'settings «СБРОСИТЬ»',
    path: '/settings',
    snapshot: coreSnapshot(),
    button: '.settings-actions .secondary-button',
    command: 'reset_settings',
    after: { answers: { reset_settings: coreSnapshot() } },
  },
  {
    name: 'install «ПРОВЕРИТЬ ФАЙЛЫ»',
    path: '/install',
    snapshot: coreSnapshot(),
    button: '.install-main .secondary-button',
    command: 'verify_profile',
    after: { answers: { verify_profile: { restoredFiles: 0 } } },
  },
  {
    name: 'account «ВОЙТИ», wrong password',
    path: '/account',
    snapshot: guest,
    button: '.auth-card .primary-button',
    command: 'login_kyv',
    fill: typed('wrong-password'),
    after: { failures: { login_kyv: refusal } },
  },
  {
    name: 'account «ВОЙТИ», right password: the account shown in place of the form',
    path: '/account',
    snapshot: guest,
    button: '.auth-card .primary-button',
    command: 'login_kyv',
    fill: typed('right-password'),
    after: { answers: { login_kyv: account, refresh_snapshot: signedIn } },
    then: 'section.account-current.panel Текущий аккаунт',
  },
  {
    name: 'account «ПОВТОРИТЬ ПОПЫТКУ» once unlocked: the account shown in place of the button',
    path: '/account',
    snapshot: locked,
    button: '.account-actions .secondary-button:has-text("Повторить попытку")',
    command: 'refresh_snapshot',
    after: { answers: { refresh_snapshot: signedIn } },
    then: 'section.account-current.panel Текущий аккаунт',
  },
  {
    name: 'mods «Добавить .jar»',
    path: '/mods',
    snapshot: coreSnapshot({ mods: [makeMod()] }),
    button: '.page-title .primary-button',
    command: 'add_user_mod',
    after: { answers: { add_user_mod: makeMod({ id: 'mine' }) } },
  },
];

describe('Enter on a button that starts an operation', () => {
  it.each(cases)('$name', async ({ path, snapshot, button, command, after, fill, then }) => {
    const tracked = await suite.open(path, {
      shell: shellFor(snapshot, { hold: [command], fileDialog: '/home/player/Downloads/mine.jar' }),
      ready: '.page-title, .home-page',
    });
    const { page } = tracked;
    if (fill) await fill(page);
    await page.focus(button);
    await page.evaluate(() => ((document.activeElement as Element & { __pressed?: boolean }).__pressed = true));
    const pressed = 'the pressed button';
    await page.keyboard.press('Enter');
    // While the operation runs (its command held back), the keyboard stays where it was.
    await expect.poll(async () => (await tracked.calls()).some((call) => call.cmd === command)).toBe(true);
    await page.waitForTimeout(100);
    expect(await focused(page)).toBe(pressed);
    await tracked.release(command, after);
    // Once the outcome shows: the operation's read done, the page at rest.
    await expect
      .poll(async () => (await tracked.calls()).filter((call) => call.cmd === 'refresh_snapshot').length)
      .toBeGreaterThanOrEqual(1);
    await page.waitForTimeout(300);
    expect(await focused(page)).toBe(then ?? pressed);
    // And a ring shows where it is.
    expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).toBe('solid');
  });
});

// A control that goes away with what it acted on hands the keyboard to the control it belongs to.
describe('Enter on a control that goes away', () => {
  it('«ОТМЕНИТЬ»: once the cancelled operation ends, the keyboard is on the button that started it', async () => {
    const running = { ...idle, active: true, cancellable: true, stage: 'Загрузка модификаций', totalBytes: 0 };
    const before = coreSnapshot({ install: idle });
    const tracked = await suite.open('/install', {
      shell: shellFor(before, { answers: { install_state: running, cancel_install: null }, hold: ['verify_profile'] }),
      ready: '.page-title',
    });
    const { page } = tracked;
    await page.focus('.install-main .secondary-button');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.install-main .danger-button');
    await page.focus('.install-main .danger-button');
    await page.keyboard.press('Enter');
    await expect.poll(async () => (await tracked.calls()).some((call) => call.cmd === 'cancel_install')).toBe(true);
    await tracked.release('verify_profile', {
      answers: { install_state: idle, refresh_snapshot: before, check_server: before },
      failures: { verify_profile: { code: 'DOWNLOAD_CANCELLED', message: 'Загрузка отменена пользователем', retryable: true } },
    });
    await page.waitForSelector('.install-main .danger-button', { state: 'detached' });
    await expect.poll(() => focused(page)).toBe('button.secondary-button Проверить файлы');
    expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).toBe('solid');
  });

  it("«Закрыть» on the diagnostics notice: the keyboard is on «Диагностика»", async () => {
    const snapshot = coreSnapshot();
    const archive = { path: '/home/player/.local/share/KYV TALMA Launcher/diagnostics/kyv.zip', size: 1 };
    const { page } = await suite.open('/logs', {
      shell: shellFor(snapshot, { answers: { export_diagnostics: archive } }),
      ready: '.page-title',
    });
    await page.click('.log-toolbar .primary-button');
    await page.waitForSelector('.diagnostics-saved');
    await page.focus('.diagnostics-saved button[aria-label="Закрыть"]');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.diagnostics-saved', { state: 'detached' });
    expect(await focused(page)).toBe('button.primary-button Диагностика');
    expect(await page.evaluate(() => getComputedStyle(document.activeElement!).outlineStyle)).toBe('solid');
  });
});
