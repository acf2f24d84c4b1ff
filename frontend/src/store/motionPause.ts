import { useEffect, useSyncExternalStore } from 'react';
import { useLauncherStore } from './launcherStore';

/** Whether anybody can be looking at the page: the window is shown and has the focus. */
export function windowWatched(): boolean {
  return document.visibilityState !== 'hidden' && document.hasFocus();
}

function onWatchChange(listener: () => void): () => void {
  window.addEventListener('focus', listener);
  window.addEventListener('blur', listener);
  document.addEventListener('visibilitychange', listener);
  return () => {
    window.removeEventListener('focus', listener);
    window.removeEventListener('blur', listener);
    document.removeEventListener('visibilitychange', listener);
  };
}

/** `windowWatched`, re-rendering the caller whenever it changes. */
export function useWindowWatched(): boolean {
  return useSyncExternalStore(onWatchChange, windowWatched);
}

/**
 * Whether the page's animations should stand still: nobody sees them while the window is hidden
 * or unfocused, and while the game runs the machine's time belongs to the game.
 */
export function motionPaused(): boolean {
  return !windowWatched() || useLauncherStore.getState().snapshot?.launchState === 'running';
}

/** Keeps html[data-motion] in step with `motionPaused`; the stylesheet pauses every animation by it. */
export function useMotionPause(): void {
  useEffect(() => {
    const root = document.documentElement;
    const update = () => {
      if (motionPaused()) root.dataset.motion = 'paused';
      else delete root.dataset.motion;
    };
    update();
    const stopWatching = onWatchChange(update);
    const unsubscribe = useLauncherStore.subscribe((state, previous) => {
      if (state.snapshot?.launchState !== previous.snapshot?.launchState) update();
    });
    return () => {
      stopWatching();
      unsubscribe();
      delete root.dataset.motion;
    };
  }, []);
}
