import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { useLauncherStore } from './launcherStore';
import { useSnapshotPolling } from './snapshotPolling';
import { installFakeShell, removeFakeShell } from '../test/fakeShell';
import { makeInstall, makeSnapshot } from '../test/snapshots';

const initial = useLauncherStore.getState();
let calls: string[];

beforeEach(() => {
  vi.useFakeTimers();
  useLauncherStore.setState({ ...initial, snapshot: makeSnapshot() }, true);
  const { invoke } = installFakeShell({
    refresh_snapshot: () => makeSnapshot(),
    install_state: () => makeInstall(),
    check_server: () => makeSnapshot(),
  });
  calls = [];
  invoke.mockImplementation(async (cmd: string) => {
    calls.push(cmd);
    return cmd === 'install_state' ? makeInstall() : makeSnapshot();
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
});
