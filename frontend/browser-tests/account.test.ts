import { describe, expect, it, onTestFinished } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type FakeShellSetup, type TestBrowser, type TrackedPage } from './support/browser';
import { shellFor } from './support/pages';
import { coreSnapshot } from './support/snapshot';
import { useBrowserSuite } from './support/suite';
import type { AccountSummary, LauncherSnapshot } from '../src/lib/types';

const suite = useBrowserSuite();

const account: AccountSummary = { provider: 'kyv', username: 'steve_k', uuid: '0000', authenticated: true };
const guest = (patch: Partial<LauncherSnapshot['config']> = {}) =>
  coreSnapshot({ account: null, config: { ...coreSnapshot().config, microsoftClientId: 'client-id', ...patch } });

async function open(
  snapshot: LauncherSnapshot,
  extra: FakeShellSetup = {},
  options: { clock?: number; reducedMotion?: boolean; in?: TestBrowser } = {},
) {
  return suite.open(
    '/account',
    {
      shell: shellFor(snapshot, extra),
      ready: '.page-title',
      reducedMotion: options.reducedMotion,
      before: options.clock === undefined ? undefined : (page) => page.clock.install({ time: options.clock }),
    },
    options.in,
  );
}

const commands = async (tracked: TrackedPage) =>
  (await tracked.calls()).slice(1).map(({ cmd, args }) => ({ cmd, args }));

const fieldNames = (page: Page) => page.$$eval('.auth-card form input', (inputs) => inputs.map((i) => i.getAttribute('name')));

describe('signed in', () => {
  it.each([
    { name: 'server account', account, provider: 'KYV TALMA', expired: false },
    { name: 'Microsoft account, session expired', account: { ...account, provider: 'microsoft', authenticated: false, expiresAt: '2031-03-04T05:06:07Z' }, provider: 'MINECRAFT', expired: true },
  ])('$name', async ({ account, provider, expired }) => {
    const snapshot = coreSnapshot({ account });
    const tracked = await open(snapshot, { answers: { logout_account: null } });
    const { page } = tracked;
    expect(await page.textContent('.page-title h1')).toBe('Аккаунт');
    // An expired session is not ready to play either.
    expect(await page.textContent('.page-title p')).toBe(expired ? 'Вход в аккаунт не подтверждён.' : 'Аккаунт подключён и готов к игре.');
    expect(await page.textContent('.avatar-large')).toBe('S');
    expect(await page.textContent('.account-current .eyebrow')).toBe(provider);
    expect(await page.textContent('.account-current h2')).toBe('steve_k');
    const small = await page.$$eval('.account-current small', (n) => n.map((s) => s.textContent));
    if (expired) {
      expect(small[0]).toMatch(/^Сессия до \d{2}\.03\.2031, \d{2}:\d{2}:07$/);
      expect(small[1]).toBe('Сессия истекла — войдите заново');
    } else {
      expect(small).toEqual([]);
    }
    await page.click('button:has-text("Выйти")');
    await expect.poll(() => commands(tracked)).toEqual([
      { cmd: 'logout_account', args: {} },
      { cmd: 'refresh_snapshot', args: {} },
    ]);
  });
});

describe('keyring', () => {
  it('a locked keyring: the account reads as not signed in, its session as unread, and it can be read again once unlocked', async () => {
    const kept = { ...account, expiresAt: '2099-01-01T00:00:00Z' };
    const locked = coreSnapshot({
      account: { ...kept, authenticated: false },
      accountProblem: {
        code: 'KEYRING_UNAVAILABLE',
        message: 'Системное защищённое хранилище заблокировано',
        recommendation: 'Разблокируйте связку ключей системы и повторите попытку.',
        retryable: true,
      },
    });
    const tracked = await open(locked);
    const { page } = tracked;
    expect(await page.textContent('.page-title p')).toBe('Вход в аккаунт не подтверждён.');
    const card = () =>
      page.$$eval('.account-current small:not(:empty), .account-current button', (n) => n.map((s) => s.textContent));
    const lockedCard = [
      'Сессию не удаётся прочитать из защищённого хранилища',
      'Системное защищённое хранилище заблокировано. Разблокируйте связку ключей системы и повторите попытку.',
      'Повторить попытку',
      'Выйти',
    ];
    expect(await card()).toEqual(lockedCard);

    // Still locked: the card says so, in a line that is announced; unlocked: the account is read
    // again, with its session.
    await page.click('button:has-text("Повторить попытку")');
    await expect.poll(() => commands(tracked)).toEqual([{ cmd: 'refresh_snapshot', args: {} }]);
    expect(await page.textContent('.page-title p')).toBe('Вход в аккаунт не подтверждён.');
    await expect.poll(card).toEqual([...lockedCard.slice(0, 2), 'Хранилище всё ещё заблокировано', ...lockedCard.slice(2)]);
    expect(await page.getAttribute('.account-current .session-still', 'role')).toBe('status');
    // A read that fails says why in the notice, not that the storage is still locked.
    await tracked.setShell({
      script: { refresh_snapshot: [{ failure: { code: 'IO_ERROR', message: 'Не удалось прочитать', retryable: true } }] },
    });
    await page.click('button:has-text("Повторить попытку")');
    await page.waitForSelector('.error-notice');
    expect(await card()).toEqual(lockedCard);
    await page.click('.error-notice button[aria-label="Закрыть"]');
    await tracked.setShell({ answers: { refresh_snapshot: coreSnapshot({ account: kept }) } });
    await page.click('button:has-text("Повторить попытку")');
    await expect.poll(() => page.textContent('.page-title p')).toBe('Аккаунт подключён и готов к игре.');
    const [session, ...rest] = await card();
    expect(session).toMatch(/^Сессия до \d{2}\.\d{2}\.\d{4}, \d{2}:\d{2}:00$/);
    expect(rest).toEqual(['Выйти']);
  });

  it('a sign-out that could not delete the tokens says so', async () => {
    const failure = {
      code: 'KEYRING_UNAVAILABLE',
      message: 'Системное защищённое хранилище заблокировано',
      recommendation: 'Разблокируйте связку ключей системы и повторите попытку.',
      retryable: true,
    };
    const { page } = await open(coreSnapshot({ account }), { failures: { logout_account: failure } });
    await page.click('button:has-text("Выйти")');
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe('Системное защищённое хранилище заблокировано');
    expect(await page.$('.account-current')).not.toBeNull();
  });
});

describe('account form', () => {
  it('mode switch shows the fields of each mode and clears the secrets, keeping name and e-mail', async () => {
    const { page } = await open(guest());
    expect(await fieldNames(page)).toEqual(['username', 'password']);
    expect(await page.getAttribute('input[name="password"]', 'autocomplete')).toBe('current-password');
    expect(await page.textContent('.auth-card .primary-button')).toBe('ВОЙТИ');
    await page.fill('input[name="username"]', 'Steve_1');
    await page.fill('input[name="password"]', 'secret-pass');
    await page.click('.segmented button:has-text("Регистрация")');
    expect(await fieldNames(page)).toEqual(['username', 'email', 'password', 'confirmation']);
    expect(await page.getAttribute('input[name="password"]', 'autocomplete')).toBe('new-password');
    expect(await page.textContent('.auth-card .primary-button')).toBe('СОЗДАТЬ АККАУНТ');
    expect(await page.inputValue('input[name="username"]')).toBe('Steve_1');
    expect(await page.inputValue('input[name="password"]')).toBe('');
    await page.fill('input[name="email"]', 'steve@example.org');
    await page.click('.segmented button:has-text("Вход")');
    await page.click('.segmented button:has-text("Регистрация")');
    expect(await page.inputValue('input[name="email"]')).toBe('steve@example.org');
  });

  it.each([
    { name: 'a short name', username: 'ab', password: 'secret-pass' },
    { name: 'a name with a blank', username: 'Steve K', password: 'secret-pass' },
    { name: 'a short password', username: 'Steve', password: 'short' },
  ])('the browser refuses $name before anything is sent', async ({ username, password }) => {
    const tracked = await open(guest(), { answers: { login_kyv: account } });
    const { page } = tracked;
    await page.fill('input[name="username"]', username);
    await page.fill('input[name="password"]', password);
    await page.click('.auth-card .primary-button');
    await page.waitForTimeout(200);
    expect(await commands(tracked)).toEqual([]);
  });

  it('registration with differing passwords: message, invalid field, nothing sent; typing clears it', async () => {
    const tracked = await open(guest(), { answers: { register_kyv: account } });
    const { page } = tracked;
    await page.click('.segmented button:has-text("Регистрация")');
    await page.fill('input[name="username"]', 'Steve');
    await page.fill('input[name="password"]', 'secret-pass');
    await page.fill('input[name="confirmation"]', 'secret-pazz');
    await page.click('.auth-card .primary-button');
    expect(await page.textContent('.field-error[role="alert"]')).toBe('Пароли не совпадают');
    expect(await page.getAttribute('input[name="confirmation"]', 'aria-invalid')).toBe('true');
    expect(await commands(tracked)).toEqual([]);
    await page.type('input[name="password"]', 'x');
    expect(await page.$('.field-error')).toBeNull();
    expect(await page.getAttribute('input[name="confirmation"]', 'aria-invalid')).toBe('false');

    await page.fill('input[name="password"]', 'secret-pass');
    await page.fill('input[name="confirmation"]', 'secret-pass');
    await page.click('.auth-card .primary-button');
    await expect.poll(() => commands(tracked)).toEqual([
      { cmd: 'register_kyv', args: { username: 'Steve', password: 'secret-pass', passwordConfirmation: 'secret-pass', email: null } },
      { cmd: 'refresh_snapshot', args: {} },
    ]);
  });

  it('two-factor: the code field appears on the server\'s demand, keeps its code, and a success clears the secrets', async () => {
    const snapshot = guest();
    const twoFactor = { code: 'TWO_FACTOR_REQUIRED', message: 'Введите код', retryable: true };
    const wrong = { code: 'INVALID_TWO_FACTOR', message: 'Неверный код', retryable: true };
    const tracked = await open(snapshot, {
      script: { login_kyv: [{ failure: twoFactor }, { failure: wrong }, { answer: account }] },
      delays: { login_kyv: 300 },
    });
    const { page } = tracked;
    await page.fill('input[name="username"]', 'Steve');
    await page.fill('input[name="password"]', 'secret-pass');
    await page.click('.auth-card .primary-button');
    await page.waitForSelector('input[name="otp"]');
    expect(await page.inputValue('input[name="password"]')).toBe('secret-pass');
    expect(await page.textContent('.field-hint')).toBe('Откройте приложение-аутентификатор');
    expect(await page.getAttribute('input[name="otp"]', 'inputmode')).toBe('numeric');
    await page.fill('input[name="otp"]', '123456');

    // The field hides while the next attempt runs and comes back with the server's answer.
    await page.click('.auth-card .primary-button');
    await page.waitForSelector('input[name="otp"]', { state: 'detached' });
    await page.waitForSelector('input[name="otp"]');
    expect(await page.inputValue('input[name="otp"]')).toBe('123456');
    expect(await fieldNames(page)).toEqual(['username', 'password', 'otp']);

    // Closing the notice hides the field; the code stays and is sent again.
    await page.click('.error-notice button[aria-label="Закрыть"]');
    expect(await fieldNames(page)).toEqual(['username', 'password']);
    await tracked.setShell({ answers: { refresh_snapshot: { ...snapshot, account } } });
    await page.click('.auth-card .primary-button');
    await page.waitForSelector('.account-current');
    const logins = (await commands(tracked)).filter((call) => call.cmd === 'login_kyv').map((call) => call.args);
    expect(logins).toEqual([
      { username: 'Steve', password: 'secret-pass', otp: null },
      { username: 'Steve', password: 'secret-pass', otp: '123456' },
      { username: 'Steve', password: 'secret-pass', otp: '123456' },
    ]);
  });

  it('in register mode the code field never shows', async () => {
    const twoFactor = { code: 'TWO_FACTOR_REQUIRED', message: 'Введите код', retryable: true };
    const { page } = await open(guest(), { failures: { register_kyv: twoFactor } });
    await page.click('.segmented button:has-text("Регистрация")');
    await page.fill('input[name="username"]', 'Steve');
    await page.fill('input[name="password"]', 'secret-pass');
    await page.fill('input[name="confirmation"]', 'secret-pass');
    await page.click('.auth-card .primary-button');
    await page.waitForSelector('.error-notice');
    expect(await fieldNames(page)).toEqual(['username', 'email', 'password', 'confirmation']);
  });

  it.each([
    { name: 'registration page on the server host', url: 'https://kyv-talma.example/register/', opened: true },
    { name: 'plain http', url: 'http://kyv-talma.example/register/', opened: false },
    { name: 'another host', url: 'https://evil.example/register/', opened: false },
    { name: 'a subdomain', url: 'https://www.kyv-talma.example/register/', opened: false },
    { name: 'a user name', url: 'https://kyv-talma.example@evil.example/', opened: false },
    { name: 'a backslash', url: 'https://evil.example\\@kyv-talma.example/', opened: false },
    { name: 'another port', url: 'https://kyv-talma.example:8443/', opened: false },
  ])('registration link: $name', async ({ url, opened }) => {
    const tracked = await open(guest({ registrationUrl: url }));
    await tracked.page.click('.link-button:has-text("Открыть регистрацию на kyv-talma.example")');
    await tracked.page.waitForTimeout(200);
    const urls = (await tracked.shellCalls()).filter((call) => call.fn === 'openUrl').map((call) => call.args[0]);
    expect(urls).toEqual(opened ? [url] : []);
    expect(await tracked.page.$('.error-notice')).toBeNull();
  });
});

const T0 = Date.UTC(2031, 4, 1, 12, 0, 0);

async function microsoft(start: Record<string, unknown>, extra: FakeShellSetup = {}, snapshot = guest()) {
  // The clock belongs to the whole browser context: a browser of its own.
  const own = await launchBrowser();
  onTestFinished(() => own.close());
  const tracked = await open(
    snapshot,
    { ...extra, answers: { begin_microsoft_login: start, ...extra.answers } },
    { clock: T0, reducedMotion: true, in: own },
  );
  const { page } = tracked;
  await page.clock.pauseAt(T0 + 20_000);
  await page.click('.microsoft-card .secondary-button.wide');
  await page.waitForSelector('.device-code');
  const begun = (await tracked.calls()).find((call) => call.cmd === 'begin_microsoft_login')!.at!;
  const polls = async () =>
    (await tracked.calls()).filter((call) => call.cmd === 'poll_microsoft_login').map((call) => call.at! - begun);
  return { tracked, page, polls };
}

const pending = { failure: { code: 'AUTH_PENDING', message: 'Ожидание подтверждения', retryable: true } };
const start = (patch: Record<string, unknown> = {}) => ({
  userCode: 'ABCD-EFGH',
  verificationUri: 'https://www.microsoft.com/link',
  expiresIn: 900,
  interval: 1,
  ...patch,
});

describe('Microsoft sign-in', () => {
  it.each([
    { name: 'interval 1: 3 s, then +0.5 s per pending answer', interval: 1, pendings: 3, polls: [3000, 6500, 10500, 15000] },
    { name: 'interval 20: 20 s, then the 15 s cap', interval: 20, pendings: 2, polls: [20000, 35000, 50000] },
    { name: 'interval 14: the cap holds at 15 s', interval: 14, pendings: 3, polls: [14000, 28500, 43500, 58500] },
  ])('$name', async ({ interval, pendings, polls: expected }) => {
    const signedIn = { ...guest(), account: { ...account, provider: 'microsoft' } };
    const { tracked, page, polls } = await microsoft(start({ interval }), {
      script: { poll_microsoft_login: [...Array(pendings).fill(pending), { answer: account }] },
    });
    expect(await page.textContent('.device-code strong')).toBe('ABCD-EFGH');
    expect(await page.textContent('.microsoft-card .secondary-button.wide')).toBe('ОЖИДАЮ MICROSOFT');
    expect(await page.isDisabled('.microsoft-card .secondary-button.wide')).toBe(true);
    const opened = (await tracked.shellCalls()).filter((call) => call.fn === 'openUrl').map((call) => call.args[0]);
    expect(opened).toEqual(['https://www.microsoft.com/link']);

    await page.clock.runFor(expected.at(-1)! + 1000);
    expect(await polls()).toEqual(expected);
    // The completed sign-in refreshed the snapshot, which now carries the account.
    await page.waitForSelector('.device-code', { state: 'detached' });
    await tracked.setShell({ answers: { refresh_snapshot: signedIn } });
    await page.clock.runFor(15_000);
    await page.waitForSelector('.account-current');
    expect(await page.$('.error-notice')).toBeNull();
  });

  it('the deadline is tested before each sleep: one poll may follow it, then the code expires', async () => {
    const { page, polls } = await microsoft(start({ expiresIn: 10, interval: 5 }), {
      answers: { poll_microsoft_login: null },
      failures: { poll_microsoft_login: pending.failure },
    });
    for (let elapsed = 0; elapsed < 20_000; elapsed += 500) await page.clock.runFor(500);
    expect(await polls()).toEqual([5000, 10500]);
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe('Код Microsoft-входа истёк');
    expect(await page.textContent('.error-notice p')).toBe('Начните вход заново.');
    expect(await page.$('.device-code')).toBeNull();
    expect(await page.textContent('.microsoft-card .secondary-button.wide')).toBe('ВОЙТИ ЧЕРЕЗ MICROSOFT');
  });

  it.each([
    {
      name: 'an Xbox failure ends the loop and offers the Xbox page',
      failure: { code: 'XSTS_LOGIN_FAILED', message: 'Нет профиля Xbox', retryable: false },
      message: 'Нет профиля Xbox',
      xbox: true,
    },
    {
      name: 'a shell text that holds a LauncherError',
      failure: JSON.stringify({ code: 'MICROSOFT_DENIED', message: 'Вход отклонён', retryable: false }),
      message: 'Вход отклонён',
      xbox: false,
    },
    { name: 'a plain shell text', failure: 'internal failure', message: 'Не удалось начать вход через Microsoft', xbox: false },
  ])('$name', async ({ failure, message, xbox }) => {
    const { tracked, page, polls } = await microsoft(start({ interval: 3 }), { script: { poll_microsoft_login: [{ failure }] } });
    for (let elapsed = 0; elapsed < 5000; elapsed += 500) await page.clock.runFor(500);
    await page.waitForSelector('.error-notice');
    expect(await polls()).toEqual([3000]);
    expect(await page.textContent('.error-notice strong')).toBe(message);
    expect(await page.$('.device-code')).toBeNull();
    expect(Boolean(await page.$('.link-button:has-text("Открыть профиль Xbox")'))).toBe(xbox);
    if (!xbox) return;
    await page.click('.link-button:has-text("Открыть профиль Xbox")');
    await page.clock.runFor(100);
    const urls = (await tracked.shellCalls()).filter((call) => call.fn === 'openUrl').map((call) => call.args[0]);
    expect(urls.at(-1)).toBe('https://www.xbox.com/live');
  });

  it.each([
    { name: 'an address off the allowed hosts', uri: 'https://login.evil.example/link', fails: false },
    { name: 'an http address', uri: 'http://www.microsoft.com/link', fails: false },
    { name: 'an opener that fails', uri: 'https://www.microsoft.com/link', fails: true },
  ])('the verification page is not opened for $name: the error shows and the loop goes on', async ({ uri, fails }) => {
    const { tracked, page, polls } = await microsoft(start({ verificationUri: uri, interval: 3 }), {
      openUrlFails: fails,
      answers: { poll_microsoft_login: null },
      failures: { poll_microsoft_login: pending.failure },
    });
    await page.clock.runFor(100);
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe('Не удалось автоматически открыть страницу Microsoft');
    expect(await page.textContent('.error-notice p')).toBe('Нажмите «Открыть страницу входа» и введите показанный код.');
    const urls = (await tracked.shellCalls()).filter((call) => call.fn === 'openUrl').map((call) => call.args[0]);
    expect(urls).toEqual(fails ? [uri] : []);
    for (let elapsed = 0; elapsed < 7000; elapsed += 500) await page.clock.runFor(500);
    expect(await polls()).toEqual([3000, 6500]);
    expect(await page.$('.device-code')).not.toBeNull();
  });

  it('leaving the page ends the wait silently; coming back shows the button and no code', async () => {
    const { page, polls } = await microsoft(start({ interval: 5 }), {
      answers: { poll_microsoft_login: null },
      failures: { poll_microsoft_login: pending.failure },
    });
    await page.click('nav a:has-text("Логи")');
    for (let step = 0; step < 50 && !(await page.$('.logs-page')); step += 1) await page.clock.runFor(100);
    for (let elapsed = 0; elapsed < 30_000; elapsed += 1000) await page.clock.runFor(1000);
    expect(await polls()).toEqual([]);
    expect(await page.$('.error-notice')).toBeNull();
    await page.click('nav a:has-text("Аккаунт")');
    for (let step = 0; step < 50 && !(await page.$('.microsoft-card')); step += 1) await page.clock.runFor(100);
    expect(await page.$('.device-code')).toBeNull();
    expect(await page.isEnabled('.microsoft-card .secondary-button.wide')).toBe(true);
  });

  it('while the code is shown the account form is locked: a sign-in is held back and said, and the loop goes on', async () => {
    const { tracked, page, polls } = await microsoft(start({ interval: 3 }), {
      answers: { poll_microsoft_login: null, login_kyv: account },
      failures: { poll_microsoft_login: pending.failure },
    });
    expect(await page.getAttribute('.auth-card .primary-button', 'aria-disabled')).toBe('true');
    await page.fill('input[name="username"]', 'steve_k');
    await page.fill('input[name="password"]', 'secret-pass');
    await page.press('input[name="password"]', 'Enter');
    const note = '.form-note:has-text("Дождитесь окончания текущей операции, затем повторите.")';
    for (let step = 0; step < 50 && !(await page.$(note)); step += 1) await page.clock.runFor(100);
    expect(await page.$(note)).not.toBeNull();
    for (let elapsed = 0; elapsed < 7000; elapsed += 500) await page.clock.runFor(500);
    expect((await polls()).slice(0, 2)).toEqual([3000, 6500]);
    expect((await commands(tracked)).map(({ cmd }) => cmd)).not.toContain('login_kyv');
    expect(await page.$('.device-code')).not.toBeNull();
  });

  it('a sign-out that answers while the loop sleeps ends it: no poll brings the account back', async () => {
    const signedIn = { ...guest(), account: { ...account, provider: 'microsoft' } };
    const { tracked, page, polls } = await microsoft(start({ interval: 60 }), {
      answers: { poll_microsoft_login: account, logout_account: null },
    });
    // The shell's own snapshot poll finds an account (signed in elsewhere), and the player signs out.
    await tracked.setShell({ answers: { refresh_snapshot: signedIn, poll_microsoft_login: account, logout_account: null } });
    for (let step = 0; step < 40 && !(await page.$('.account-current')); step += 1) await page.clock.runFor(500);
    await tracked.setShell({ answers: { refresh_snapshot: guest(), poll_microsoft_login: account, logout_account: null } });
    await page.click('button:has-text("Выйти")');
    for (let step = 0; step < 50 && !(await page.$('.microsoft-card')); step += 1) await page.clock.runFor(100);
    for (let elapsed = 0; elapsed < 90_000; elapsed += 1000) await page.clock.runFor(1000);
    expect(await polls()).toEqual([]);
    expect(await page.$('.account-current')).toBeNull();
    expect(await page.$('.device-code')).toBeNull();
  });

  it('the copy button puts the code on the clipboard', async () => {
    const { page } = await microsoft(start({ interval: 60 }), {});
    await page.click('.device-code-actions button:has-text("Скопировать код")');
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe('ABCD-EFGH');
  });

  it('without a client id the button is off and the note shows', async () => {
    const { page } = await open(guest({ microsoftClientId: null }));
    expect(await page.textContent('.microsoft-card .secondary-button.wide')).toBe('ЛИЦЕНЗИОННЫЙ ВХОД НЕ НАСТРОЕН');
    expect(await page.isDisabled('.microsoft-card .secondary-button.wide')).toBe(true);
    expect(await page.textContent('.microsoft-card > small')).toBe('Лицензионный вход временно недоступен.');
  });
});
