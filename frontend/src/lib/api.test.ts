import { afterEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand, launcherApi, normalizeError } from './api';
import { previewSnapshot } from './preview';
import { installFakeShell, removeFakeShell } from '../test/fakeShell';
import { PREVIEW_UNAVAILABLE } from './shell';

afterEach(removeFakeShell);

describe('normalizeError', () => {
  const fallback = { code: 'UNEXPECTED', recommendation: 'Повторите операцию.', retryable: true };
  it.each([
    { name: 'shell refusal text', value: 'invalid args `id` for command `delete_user_mod`', message: 'Неизвестная ошибка' },
    { name: 'ordinary Error', value: new Error('сеть недоступна'), message: 'сеть недоступна' },
    { name: 'undefined', value: undefined, message: 'Неизвестная ошибка' },
    { name: 'null', value: null, message: 'Неизвестная ошибка' },
    { name: 'object without code', value: { message: 'x' }, message: 'Неизвестная ошибка' },
    { name: 'object with a non-text message', value: { code: 'X', message: { html: '<b>' } }, message: 'Неизвестная ошибка' },
  ])('$name becomes UNEXPECTED', ({ value, message }) => {
    expect(normalizeError(value)).toEqual({ ...fallback, message });
  });

  it('returns a LauncherError unchanged', () => {
    const error = { code: 'IO_ERROR', message: 'Не удалось записать файл', detail: '/x: EACCES', retryable: true };
    expect(normalizeError(error)).toBe(error);
  });
});

describe('invokeCommand inside the shell', () => {
  it('passes an empty object when a command takes no arguments', async () => {
    const { invoke } = installFakeShell({ install_profile: () => null });
    await expect(launcherApi.install()).resolves.toBeNull();
    expect(invoke).toHaveBeenCalledWith('install_profile', {});
  });

  it('rejects with the shell\'s value unchanged', async () => {
    const failure = { code: 'MOD_REQUIRED', message: 'Обязательный мод', retryable: false };
    installFakeShell({
      set_mod_enabled: () => {
        throw failure;
      },
    });
    await expect(launcherApi.setModEnabled('create', false)).rejects.toBe(failure);
  });

  it.each([
    { name: 'addMod', call: () => launcherApi.addMod('/tmp/a.jar'), cmd: 'add_user_mod', args: { path: '/tmp/a.jar' } },
    { name: 'setModEnabled', call: () => launcherApi.setModEnabled('jei', true), cmd: 'set_mod_enabled', args: { id: 'jei', enabled: true } },
    { name: 'deleteMod', call: () => launcherApi.deleteMod('jei'), cmd: 'delete_user_mod', args: { id: 'jei' } },
    {
      name: 'saveSettings',
      call: () => launcherApi.saveSettings(previewSnapshot.settings),
      cmd: 'save_settings',
      args: { settings: previewSnapshot.settings },
    },
    {
      name: 'registerKyv with empty email',
      call: () => launcherApi.registerKyv('Steve', 'secret123', 'secret123', ''),
      cmd: 'register_kyv',
      args: { username: 'Steve', password: 'secret123', passwordConfirmation: 'secret123', email: null },
    },
    {
      name: 'registerKyv without email',
      call: () => launcherApi.registerKyv('Steve', 'secret123', 'secret124'),
      cmd: 'register_kyv',
      args: { username: 'Steve', password: 'secret123', passwordConfirmation: 'secret124', email: null },
    },
    {
      name: 'registerKyv with email',
      call: () => launcherApi.registerKyv('Steve', 'secret123', 'secret123', 'a@b.example'),
      cmd: 'register_kyv',
      args: { username: 'Steve', password: 'secret123', passwordConfirmation: 'secret123', email: 'a@b.example' },
    },
    {
      name: 'loginKyv with empty otp',
      call: () => launcherApi.loginKyv('Steve', 'secret123', ''),
      cmd: 'login_kyv',
      args: { username: 'Steve', password: 'secret123', otp: null },
    },
    {
      name: 'loginKyv with otp',
      call: () => launcherApi.loginKyv('Steve', 'secret123', '123456'),
      cmd: 'login_kyv',
      args: { username: 'Steve', password: 'secret123', otp: '123456' },
    },
  ])('$name sends $cmd with its arguments', async ({ call, cmd, args }) => {
    const { invoke } = installFakeShell({ [cmd]: () => null });
    await call();
    expect(invoke).toHaveBeenCalledExactlyOnceWith(cmd, args);
  });

  it('never writes arguments to the console', async () => {
    const spies = (['log', 'info', 'debug', 'warn', 'error', 'trace'] as const).map((level) =>
      vi.spyOn(console, level).mockImplementation(() => {}),
    );
    installFakeShell({
      login_kyv: () => {
        throw { code: 'INVALID_CREDENTIALS', message: 'Неверный пароль', retryable: false };
      },
    });
    await launcherApi.loginKyv('Steve', 'hunter2-secret', '').catch(() => {});
    await launcherApi.registerKyv('Steve', 'hunter2-secret', 'hunter2-secret', '').catch(() => {});
    expect(JSON.stringify(spies.flatMap((spy) => spy.mock.calls))).not.toContain('hunter2-secret');
  });
});

describe('invokeCommand outside the shell (preview)', () => {
  it.each(['bootstrap', 'refresh_snapshot', 'check_server', 'save_settings', 'reset_settings'])(
    '%s answers a fresh copy of the preview snapshot',
    async (cmd) => {
      const first = await invokeCommand<typeof previewSnapshot>(cmd, { settings: { width: 1 } });
      expect(first).toEqual(previewSnapshot);
      first.settings.width = 1;
      first.mods.push({} as never);
      const second = await invokeCommand<typeof previewSnapshot>(cmd);
      expect(second).toEqual(previewSnapshot);
      expect(previewSnapshot.settings.width).toBe(1280);
    },
  );

  it('install_state answers a copy of the preview install part', async () => {
    const install = await launcherApi.installState();
    expect(install).toEqual(previewSnapshot.install);
    expect(install).not.toBe(previewSnapshot.install);
  });

  it.each(['install_profile', 'launch_game', 'login_kyv', 'open_logs', 'export_diagnostics'])(
    '%s is refused with the desktop-only message',
    async (cmd) => {
      const failure = await invokeCommand(cmd).catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(Error);
      expect((failure as Error).message).toBe(PREVIEW_UNAVAILABLE);
      expect(normalizeError(failure).message).toBe('Эта операция доступна только в desktop-приложении.');
    },
  );
});
