import { act } from '@testing-library/react';
import { vi } from 'vitest';

/**
 * Lets a test say whether the window is shown and focused, as the shell's window would: the
 * document answers accordingly and the events a real window sends are fired.
 */
export function controlWindow() {
  let focused = true;
  let visibility: DocumentVisibilityState = 'visible';
  vi.spyOn(document, 'hasFocus').mockImplementation(() => focused);
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  return {
    set(state: 'focused' | 'unfocused' | 'hidden') {
      act(() => {
        const wasVisible = visibility === 'visible';
        focused = state === 'focused';
        visibility = state === 'hidden' ? 'hidden' : 'visible';
        window.dispatchEvent(new Event(focused ? 'focus' : 'blur'));
        if (wasVisible !== (visibility === 'visible')) document.dispatchEvent(new Event('visibilitychange'));
      });
    },
  };
}
