import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { presentationOf, useLauncherStore } from './launcherStore';
import { installFakeShell, removeFakeShell } from '../test/fakeShell';
import { makeInstall, makeSnapshot } from '../test/snapshots';
import { launcherApi } from '../lib/api';
import type { LauncherSnapshot } from '../lib/types';

const initial = useLauncherStore.getState();

beforeEach(() => {
  localStorage.clear();
  useLauncherStore.setState({ ...initial }, true);
});
afterEach(removeFakeShell);

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('run', () => {
  it('marks the operation, refreshes after success, then clears the mark', async () => {
    const events: string[] = [];
    const fresh = makeSnapshot({ launchState: 'ready' });
    installFakeShell({
      refresh_snapshot: () => {
        events.push(`refresh while ${useLauncherStore.getState().activeOperation}`);
        return fresh;
      },
    });
    useLauncherStore.setState({ error: { code: 'OLD', message: 'старая', retryable: false } });
    const work = deferred<null>();
    const result = useLauncherStore.getState().run('install', () => {
      events.push('work');
      return work.promise;
    });
    expect(useLauncherStore.getState().activeOperation).toBe('install');
    expect(useLauncherStore.getState().error).toBeUndefined();
    work.resolve(null);
    await expect(result).resolves.toBe(true);
    expect(events).toEqual(['work', 'refresh while install']);
    expect(useLauncherStore.getState().snapshot).toEqual(fresh);
    expect(useLauncherStore.getState().activeOperation).toBeUndefined();
  });

  // A poll during the operation showed it running; the core has closed it when the failure answers.
  const running = makeSnapshot({ install: makeInstall({ stage: 'Проверка файлов', cancellable: true }) });
  const closed = makeInstall({ stage: 'Ошибка проверки', active: false, cancellable: false });

  it.each([
    ['failed', { code: 'NETWORK_ERROR', message: 'Не удалось загрузить файл', retryable: true }],
    ['cancelled', { code: 'DOWNLOAD_CANCELLED', message: 'Загрузка отменена пользователем', retryable: true }],
  ])('a %s operation stores its error and reads the snapshot at once, before it ends', async (_name, failure) => {
    const events: string[] = [];
    installFakeShell({
      refresh_snapshot: () => {
        events.push(`refresh while ${useLauncherStore.getState().activeOperation}, error ${useLauncherStore.getState().error?.code}`);
        return makeSnapshot({ install: closed });
      },
    });
    useLauncherStore.setState({ snapshot: running });
    const ok = await useLauncherStore.getState().run('verify', () => Promise.reject(failure));
    expect(ok).toBe(false);
    expect(events).toEqual([`refresh while verify, error ${failure.code}`]);
    const state = useLauncherStore.getState();
    expect(state.error).toBe(failure);
    expect(state.snapshot?.install).toEqual(closed);
    expect(state.activeOperation).toBeUndefined();
  });

  it('after a failure the error shown is the operation\'s; a snapshot that cannot be read leaves the install state read', async () => {
    installFakeShell({
      refresh_snapshot: () => {
        throw { code: 'ACCOUNT_READ_FAILED', message: 'Не удалось прочитать аккаунт', retryable: true };
      },
      install_state: () => closed,
    });
    useLauncherStore.setState({ snapshot: running });
    const failure = { code: 'DISK_FULL', message: 'Недостаточно места', retryable: true };
    expect(await useLauncherStore.getState().run('install', () => Promise.reject(failure))).toBe(false);
    const state = useLauncherStore.getState();
    expect(state.error).toBe(failure);
    expect(state.snapshot?.install).toEqual(closed);
    expect({ ...state.snapshot, install: running.install }).toEqual(running);
  });

  it.each(['install_state', 'refresh_snapshot', 'check_server'])(
    'a %s asked before the operation ended and answered after it brings back no install state from before the end',
    async (cmd) => {
      const late = deferred<unknown>();
      const afterEnd = makeSnapshot({ install: closed, launchState: 'repair' });
      const server = { ...afterEnd.server, online: true, latencyMs: 7 };
      // The poll's own answer comes late; the end's read (the next refresh asked) answers at once.
      let refreshes = 0;
      installFakeShell({
        [cmd]: () => late.promise,
        refresh_snapshot: () => (cmd === 'refresh_snapshot' && refreshes++ === 0 ? late.promise : afterEnd),
      });
      useLauncherStore.setState({ snapshot: running });
      const work = deferred<null>();
      const result = useLauncherStore.getState().run('verify', () => work.promise);
      const store = useLauncherStore.getState();
      const poll = cmd === 'install_state' ? store.refreshInstall() : cmd === 'check_server' ? store.checkServer() : store.refresh();
      work.reject({ code: 'NETWORK_ERROR', message: 'Не удалось загрузить файл', retryable: true });
      await result;
      expect(useLauncherStore.getState().snapshot).toEqual(afterEnd);
      late.resolve(cmd === 'install_state' ? running.install : { ...running, server });
      await poll;
      const shown = useLauncherStore.getState().snapshot!;
      expect(shown.install).toEqual(closed);
      expect(shown.launchState).toBe('repair');
      // The server check's own news is still taken.
      if (cmd === 'check_server') expect(shown.server).toEqual(server);
    },
  );

  it('keeps the outcome of work that ended well, shown with the launcher as the end left it; the next run clears it', async () => {
    const fresh = makeSnapshot({ launchState: 'ready' });
    const seen: unknown[] = [];
    installFakeShell({ refresh_snapshot: () => fresh });
    const unsubscribe = useLauncherStore.subscribe((state) => seen.push(state.lastResult && state.snapshot?.launchState));
    const describe = (answer: { restoredFiles: number }) => `Восстановлено файлов: ${answer.restoredFiles}`;
    expect(await useLauncherStore.getState().run('verify', async () => ({ restoredFiles: 2 }), describe)).toBe(true);
    unsubscribe();
    expect(useLauncherStore.getState().lastResult).toEqual({ operation: 'verify', text: 'Восстановлено файлов: 2' });
    // Never shown beside the state from before the end.
    expect(seen.filter(Boolean)).toEqual(['ready']);
    const failed = useLauncherStore.getState().run('verify', () => Promise.reject({ code: 'X', message: 'нет', retryable: false }), describe);
    expect(useLauncherStore.getState().lastResult).toBeUndefined();
    expect(await failed).toBe(false);
    expect(useLauncherStore.getState().lastResult).toBeUndefined();
  });

  it('normalizes a shell refusal text', async () => {
    installFakeShell();
    await useLauncherStore.getState().run('toggle-mod', () => Promise.reject('invalid args'));
    expect(useLauncherStore.getState().error).toMatchObject({ code: 'UNEXPECTED', message: 'Неизвестная ошибка' });
  });

  it('still succeeds when the refresh after the work fails; the refresh error is kept', async () => {
    installFakeShell({
      refresh_snapshot: () => {
        throw { code: 'IO_ERROR', message: 'Не удалось прочитать моды', retryable: true };
      },
    });
    const ok = await useLauncherStore.getState().run('add-mod', async () => null);
    expect(ok).toBe(true);
    expect(useLauncherStore.getState().error?.code).toBe('IO_ERROR');
    expect(useLauncherStore.getState().activeOperation).toBeUndefined();
  });
});

describe('bootstrap', () => {
  it('stores the snapshot and ends loading', async () => {
    const snapshot = makeSnapshot({ instancePath: '/games/kyv' });
    installFakeShell({ bootstrap: () => snapshot });
    await useLauncherStore.getState().bootstrap();
    expect(useLauncherStore.getState()).toMatchObject({ loading: false, snapshot, error: undefined });
  });

  it('on failure ends loading without a snapshot and shows the error', async () => {
    installFakeShell({
      bootstrap: () => {
        throw { code: 'SNAPSHOT_FAILED', message: 'Не удалось', retryable: true };
      },
    });
    await useLauncherStore.getState().bootstrap();
    const state = useLauncherStore.getState();
    expect(state.loading).toBe(false);
    expect(state.snapshot).toBeUndefined();
    expect(state.error?.code).toBe('SNAPSHOT_FAILED');
  });
});

describe('refreshInstall', () => {
  it('replaces only the install part of the held snapshot', async () => {
    const held = makeSnapshot({ latestLogs: ['a', 'b'], launchState: 'verify' });
    const install = makeInstall({ stage: 'Проверка SHA-256', completedBytes: 10, totalBytes: 100 });
    installFakeShell({ install_state: () => install });
    useLauncherStore.setState({ snapshot: held });
    await useLauncherStore.getState().refreshInstall();
    const snapshot = useLauncherStore.getState().snapshot!;
    expect(snapshot.install).toEqual(install);
    expect({ ...snapshot, install: held.install }).toEqual(held);
  });

  it('does nothing without a snapshot', async () => {
    installFakeShell({ install_state: () => makeInstall() });
    await useLauncherStore.getState().refreshInstall();
    expect(useLauncherStore.getState().snapshot).toBeUndefined();
  });

  it('stores its failure, keeping the snapshot', async () => {
    const held = makeSnapshot();
    installFakeShell();
    useLauncherStore.setState({ snapshot: held });
    await useLauncherStore.getState().refreshInstall();
    expect(useLauncherStore.getState().snapshot).toBe(held);
    expect(useLauncherStore.getState().error?.code).toBe('UNEXPECTED');
  });
});

describe('presentation', () => {
  const withSettings = (patch: Partial<LauncherSnapshot['settings']>) =>
    makeSnapshot({ settings: { ...makeSnapshot().settings, ...patch } });
  const saved = { soundEnabled: false, soundVolume: 0.35, ambienceEnabled: true, motion: 'reduced', sceneQuality: 'low' };

  it('is the settings of the snapshot, changed by a save that succeeded and a reset, and kept in no storage', async () => {
    useLauncherStore.setState({ snapshot: withSettings(saved) });
    expect(presentationOf(useLauncherStore.getState().snapshot)).toEqual(saved);

    const afterSave = withSettings({ ...saved, soundVolume: 0.9 });
    installFakeShell({ save_settings: () => afterSave, refresh_snapshot: () => afterSave });
    expect(await useLauncherStore.getState().run('settings', () => launcherApi.saveSettings(afterSave.settings))).toBe(true);
    expect(presentationOf(useLauncherStore.getState().snapshot).soundVolume).toBe(0.9);

    const afterReset = makeSnapshot();
    installFakeShell({ reset_settings: () => afterReset, refresh_snapshot: () => afterReset });
    expect(await useLauncherStore.getState().run('reset-settings', launcherApi.resetSettings)).toBe(true);
    expect(presentationOf(useLauncherStore.getState().snapshot)).toEqual({
      soundEnabled: true,
      soundVolume: 0.35,
      ambienceEnabled: false,
      motion: 'system',
      sceneQuality: 'high',
    });
    expect(localStorage.length).toBe(0);
  });

  it('a refused save changes nothing: the core still holds the settings in effect', async () => {
    const held = withSettings(saved);
    useLauncherStore.setState({ snapshot: held });
    const refusal = { code: 'IO_ERROR', message: 'Не удалось сохранить настройки', retryable: true };
    installFakeShell({
      save_settings: () => {
        throw refusal;
      },
      refresh_snapshot: () => held,
    });
    const wanted = { ...held.settings, soundVolume: 0.9, soundEnabled: true };
    expect(await useLauncherStore.getState().run('settings', () => launcherApi.saveSettings(wanted))).toBe(false);
    expect(presentationOf(useLauncherStore.getState().snapshot)).toEqual(saved);
    expect(useLauncherStore.getState().error).toEqual(refusal);
    expect(localStorage.length).toBe(0);
  });

  it('before the first snapshot nothing plays', () => {
    expect(presentationOf(undefined).soundEnabled).toBe(false);
  });
});
