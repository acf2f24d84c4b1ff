import { useEffect, useRef } from 'react';

/**
 * Calls `action` every `periodMs` while `running`. Stopped, it remembers when it last called;
 * running again, it calls at once when a call fell due meanwhile, else when the next one falls
 * due, so coming back after a long absence brings fresh data and a short one costs nothing.
 * A new `periodMs` or `epoch` counts the period afresh from that moment.
 */
export function useDuePoll(action: () => void, periodMs: number, running: boolean, epoch?: unknown): void {
  const last = useRef(0);
  const act = useRef(action);
  useEffect(() => {
    act.current = action;
  });
  // Declared before the timer's effect, so a new count is in place when the timer starts.
  useEffect(() => {
    last.current = Date.now();
  }, [periodMs, epoch]);
  useEffect(() => {
    if (!running) return;
    let timer: ReturnType<typeof setTimeout>;
    const schedule = () => {
      timer = setTimeout(
        () => {
          last.current = Date.now();
          act.current();
          schedule();
        },
        Math.max(0, last.current + periodMs - Date.now()),
      );
    };
    schedule();
    return () => clearTimeout(timer);
  }, [running, periodMs, epoch]);
}
