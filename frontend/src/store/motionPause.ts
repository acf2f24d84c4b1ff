import { useEffect } from 'react';
import { useLauncherStore } from './launcherStore';

/**
 * Whether the page's animations should stand still: nobody sees them while the window is hidden
 * or unfocused, and while the game runs the machine's time belongs to the game.
 */
export function motionPaused(): boolean {
  const gameRuns = useLauncherStore.getState().snapshot?.launchState === 'running';
  return document.visibilityState === 'hidden' || !document.hasFocus() || gameRuns;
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
    window.addEventListener('focus', update);
    window.addEventListener('blur', update);
    document.addEventListener('visibilitychange', update);
    const unsubscribe = useLauncherStore.subscribe((state, previous) => {
      if (state.snapshot?.launchState !== previous.snapshot?.launchState) update();
    });
    return () => {
      window.removeEventListener('focus', update);
      window.removeEventListener('blur', update);
      document.removeEventListener('visibilitychange', update);
      unsubscribe();
      delete root.dataset.motion;
    };
  }, []);
}
