import { useEffect } from 'react';
import { useLauncherStore } from './launcherStore';

export const OPERATION_POLL_MS = 750;
export const IDLE_POLL_MS = 15_000;
export const SERVER_CHECK_MS = 60_000;

/**
 * Keeps the snapshot fresh: only the small install state while an operation runs,
 * the whole snapshot otherwise, and the server status on its own slower timer.
 */
export function useSnapshotPolling(): void {
  const activeOperation = useLauncherStore((state) => state.activeOperation);

  useEffect(() => {
    const busy = activeOperation !== undefined;
    const timer = setInterval(
      () => {
        const store = useLauncherStore.getState();
        void (busy ? store.refreshInstall() : store.refresh());
      },
      busy ? OPERATION_POLL_MS : IDLE_POLL_MS,
    );
    return () => clearInterval(timer);
  }, [activeOperation]);

  useEffect(() => {
    const timer = setInterval(() => void useLauncherStore.getState().checkServer(), SERVER_CHECK_MS);
    return () => clearInterval(timer);
  }, []);
}
