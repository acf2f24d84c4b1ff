import { previewSnapshot } from '../lib/preview';
import type { InstallState, LauncherSnapshot } from '../lib/types';

export function makeSnapshot(patch: Partial<LauncherSnapshot> = {}): LauncherSnapshot {
  return { ...structuredClone(previewSnapshot), ...patch };
}

export function makeInstall(patch: Partial<InstallState> = {}): InstallState {
  return {
    stage: 'Загрузка библиотек',
    currentFile: null,
    completedBytes: 0,
    totalBytes: 0,
    speedBytesPerSecond: 0,
    etaSeconds: null,
    active: true,
    cancellable: true,
    ...patch,
  };
}
