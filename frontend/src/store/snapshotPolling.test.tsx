import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { useLauncherStore } from './launcherStore';
import { useSnapshotPolling } from './snapshotPolling';
import { installFakeShell, removeFakeShell } from '../test/fakeShell';
import { makeInstall, makeSnapshot } from '../test/snapshots';
import { controlWindow } from '../test/windowState';
import type { LauncherSnapshot } from '../lib/types';

const initial = useLauncherStore.getState();
let calls: string[];
let win: ReturnType<typeof controlWindow>;
let served: LauncherSnapshot;

beforeEach(() => {
  vi.useFakeTimers();
  win = controlWindow();
  useLauncherStore.setState({ ...initial, snapshot: makeSnapshot() }, true);
  const { invoke } = installFakeShell({
    refresh_snapshot: () => makeSnapshot(),
    install_state: () => makeInstall(),
    check_server: () => makeSnapshot(),
  });
  calls = [];
  served = makeSnapshot();
  invoke.mockImplementation(async (cmd: string) => {
    calls.push(cmd);
    return cmd === 'install_state' ? makeInstall() : served;
  });
});

afterEach(() => {
  cleanup();
  removeFakeShell();
  vi.useRealTimers();
});

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function count(cmd: string) {
  return calls.filter((call) => call === cmd).length;
}

describe('snapshot polling', () => {
  it('refreshes the whole snapshot every 15 s while idle and checks the server every 60 s', async () => {
    renderHook(() => useSnapshotPolling());
    await advance(14_999);
    expect(calls).toEqual([]);
    await advance(1);
    expect(calls).toEqual(['refresh_snapshot']);
    await advance(45_000);
    expect(count('refresh_snapshot')).toBe(4);
    expect(count('check_server')).toBe(1);
    expect(count('install_state')).toBe(0);
  });

  it('polls only the install state every 750 ms while an operation runs', async () => {
    renderHook(() => useSnapshotPolling());
    await advance(10_000);
    act(() => useLauncherStore.setState({ activeOperation: 'install' }));
    await advance(749);
    expect(calls).toEqual([]);
    await advance(1);
    expect(calls).toEqual(['install_state']);
    await advance(15_000);
    expect(count('install_state')).toBe(21);
    expect(count('refresh_snapshot')).toBe(0);
  });

  it('goes back to 15 s after the operation, counted from its end', async () => {
    renderHook(() => useSnapshotPolling());
    act(() => useLauncherStore.setState({ activeOperation: 'verify' }));
    await advance(1_500);
    act(() => useLauncherStore.setState({ activeOperation: undefined }));
    calls = [];
    await advance(14_999);
    expect(calls).toEqual([]);
    await advance(1);
    expect(calls).toEqual(['refresh_snapshot']);
  });

  it('restarts the period when one operation replaces another', async () => {
    renderHook(() => useSnapshotPolling());
    act(() => useLauncherStore.setState({ activeOperation: 'install' }));
    await advance(500);
    act(() => useLauncherStore.setState({ activeOperation: 'launch' }));
    await advance(700);
    expect(calls).toEqual([]);
    await advance(50);
    expect(calls).toEqual(['install_state']);
  });

  it('the server check keeps running during operations', async () => {
    renderHook(() => useSnapshotPolling());
    act(() => useLauncherStore.setState({ activeOperation: 'install' }));
    await advance(60_000);
    expect(count('check_server')).toBe(1);
  });

  it('stops every timer on unmount', async () => {
    const { unmount } = renderHook(() => useSnapshotPolling());
    unmount();
    await advance(120_000);
    expect(calls).toEqual([]);
  });

  it.each(['unfocused', 'hidden'] as const)('%s: nothing is polled; on return what fell due is fetched at once', async (away) => {
    renderHook(() => useSnapshotPolling());
    win.set(away);
    await advance(120_000);
    expect(calls).toEqual([]);
    win.set('focused');
    await advance(0);
    expect(calls.sort()).toEqual(['check_server', 'refresh_snapshot']);
    calls = [];
    await advance(14_999);
    expect(calls).toEqual([]);
    await advance(1);
    expect(calls).toEqual(['refresh_snapshot']);
  });

  it('a short absence fetches nothing on return: the next poll comes when it falls due', async () => {
    renderHook(() => useSnapshotPolling());
    await advance(5_000);
    win.set('unfocused');
    await advance(5_000);
    win.set('focused');
    await advance(4_999);
    expect(calls).toEqual([]);
    await advance(1);
    expect(calls).toEqual(['refresh_snapshot']);
  });

  it('while the game runs the snapshot is still polled behind a hidden window, the server is not', async () => {
    served = makeSnapshot({ launchState: 'running' });
    useLauncherStore.setState({ snapshot: served });
    renderHook(() => useSnapshotPolling());
    win.set('hidden');
    await advance(60_000);
    expect(count('refresh_snapshot')).toBe(4);
    expect(count('check_server')).toBe(0);
  });

  it("an operation's install polls stop while the window is away and come back at once", async () => {
    renderHook(() => useSnapshotPolling());
    act(() => useLauncherStore.setState({ activeOperation: 'install' }));
    win.set('unfocused');
    await advance(5_000);
    expect(calls).toEqual([]);
    win.set('focused');
    await advance(0);
    expect(calls).toEqual(['install_state']);
    await advance(750);
    expect(count('install_state')).toBe(2);
  });
});
