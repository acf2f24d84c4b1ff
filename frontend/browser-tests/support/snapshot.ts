import { previewSnapshot } from '../../src/lib/preview';
import type { InstallState, LauncherSnapshot } from '../../src/lib/types';

/** A snapshot as a running core would answer it. */
export function coreSnapshot(patch: Partial<LauncherSnapshot> = {}): LauncherSnapshot {
  const base = structuredClone(previewSnapshot);
  return {
    ...base,
    launchState: 'ready',
    server: { online: true, latencyMs: 42, playersOnline: 3, playersMax: 20, version: '1.21.1', motd: 'KYV', checkedAt: '2025-01-01T00:00:00+00:00' },
    account: { provider: 'kyv', username: 'steve_k', uuid: '0000', avatarUrl: null, expiresAt: null, authenticated: true },
    instancePath: '/home/player/.local/share/KYV TALMA Launcher/instance',
    ...patch,
  };
}

/** The install part of a core with no operation running. */
export const idle: InstallState = structuredClone(previewSnapshot.install);
