import { useLauncherStore } from './launcherStore';
import { useDuePoll } from './duePoll';
import { useWindowWatched } from './motionPause';

export const OPERATION_POLL_MS = 750;
export const IDLE_POLL_MS = 15_000;
export const SERVER_CHECK_MS = 60_000;

/**
 * Keeps the snapshot fresh: only the small install state while an operation runs,
 * the whole snapshot otherwise, and the server status on its own slower timer.
 * While the window is hidden or unfocused nobody reads the page, so nothing is polled, except the
 * snapshot while the game runs (it is what notices and logs the game's end); what fell due
 * meanwhile is fetched as soon as the window is back.
 */
export function useSnapshotPolling(): void {
  const activeOperation = useLauncherStore((state) => state.activeOperation);
  const gameRuns = useLauncherStore((state) => state.snapshot?.launchState === 'running');
  const watched = useWindowWatched();
  const busy = activeOperation !== undefined;

  useDuePoll(() => void useLauncherStore.getState().refreshInstall(), OPERATION_POLL_MS, busy && watched, activeOperation);
  useDuePoll(
    () => void useLauncherStore.getState().refresh(),
    IDLE_POLL_MS,
    !busy && (watched || gameRuns),
    activeOperation,
  );
  useDuePoll(() => void useLauncherStore.getState().checkServer(), SERVER_CHECK_MS, watched);
}
