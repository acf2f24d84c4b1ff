import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { TruceBanner } from './HomePage';
import { useLauncherStore } from '../store/launcherStore';
import { makeSnapshot } from '../test/snapshots';
import { controlWindow } from '../test/windowState';

const initial = useLauncherStore.getState();
let fetches: number;
let win: ReturnType<typeof controlWindow>;

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  win = controlWindow();
  useLauncherStore.setState({ ...initial, snapshot: makeSnapshot({ launchState: 'ready' }) }, true);
  fetches = 0;
  vi.stubGlobal(
    'fetch',
    vi.fn(async () => {
      fetches += 1;
      return new Response(JSON.stringify({ event: { phase: 'TRUCE', eventStartAt: 3_600_000 } }));
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const seconds = () => document.querySelectorAll('.truce-cell strong')[3]?.textContent;

describe('event banner behind a window nobody looks at', () => {
  it.each(['unfocused', 'hidden'] as const)('%s: no fetch and a still clock; on return both catch up at once', async (away) => {
    render(<TruceBanner apiUrl="https://example.test/api/v1" />);
    await advance(0);
    expect(fetches).toBe(1);
    expect(seconds()).toBe('00');
    win.set(away);
    await advance(125_000);
    expect(fetches).toBe(1);
    expect(seconds()).toBe('00');
    win.set('focused');
    await advance(0);
    expect(fetches).toBe(2);
    // 3,600 s to the start, 125 s gone.
    expect(seconds()).toBe('55');
    await advance(1_000);
    expect(seconds()).toBe('54');
  });

  it('while the game runs the clock stands still but the feed is read', async () => {
    useLauncherStore.setState({ snapshot: makeSnapshot({ launchState: 'running' }) });
    render(<TruceBanner apiUrl="https://example.test/api/v1" />);
    await advance(61_000);
    expect(fetches).toBe(2);
    expect(seconds()).toBe('00');
  });
});
