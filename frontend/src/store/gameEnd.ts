import { useEffect, useRef } from 'react';
import { normalizeError } from '../lib/api';
import { useLauncherStore } from './launcherStore';

/**
 * A game that ends badly after its start is told once, as the page's notice (as the early exit
 * is): the snapshot keeps carrying it until the next launch, and a notice the player closed does
 * not come back with the next poll. An error already shown is not replaced: the end is told once
 * that one is closed.
 */
export function useGameEndNotice(): void {
  const gameEnd = useLauncherStore((s) => s.snapshot?.gameEnd ?? undefined);
  const shown = useLauncherStore((s) => s.error !== undefined);
  const told = useRef<string | undefined>(undefined);
  useEffect(() => {
    if (!gameEnd || shown || told.current === gameEnd.endedAt) return;
    told.current = gameEnd.endedAt;
    useLauncherStore.getState().setError(normalizeError(gameEnd.error));
  }, [gameEnd, shown]);
}
