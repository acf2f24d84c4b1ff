import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { AppShell } from './AppShell';
import { useLauncherStore } from '../store/launcherStore';
import { makeSnapshot } from '../test/snapshots';
import { controlWindow } from '../test/windowState';

const sound = vi.hoisted(() => ({
  events: [] as string[],
}));

vi.mock('../lib/sound', () => ({
  unlockAudio: (enabled: boolean) => sound.events.push(`unlock ${enabled}`),
  playUiSound: (kind: string, enabled: boolean, volume: number) => sound.events.push(`play ${kind} ${enabled} ${volume}`),
  setAmbience: (wanted: boolean, volume: number) => sound.events.push(`ambience ${wanted} ${volume}`),
  setWatched: (watched: boolean) => sound.events.push(`watched ${watched}`),
  stopAudio: () => sound.events.push('stop'),
}));

function renderShell() {
  return render(
    <MemoryRouter initialEntries={['/']}>
      <AppShell>
        <button type="button">
          <span>Кнопка</span> <b>внутри</b>
        </button>
        <p>Текст</p>
      </AppShell>
    </MemoryRouter>,
  );
}

beforeEach(() => {
  sound.events = [];
  useLauncherStore.setState({ snapshot: makeSnapshot() });
});
afterEach(cleanup);

describe('AppShell sounds', () => {
  it('the first press unlocks audio before its click plays', () => {
    renderShell();
    sound.events = [];
    const button = screen.getByRole('button', { name: /Кнопка/ });
    fireEvent.pointerDown(button);
    fireEvent.click(button);
    expect(sound.events).toEqual(['unlock true', 'play click true 0.35']);
  });

  it('hover plays once per button, not when moving inside it, and "tab" on side-bar links', () => {
    renderShell();
    sound.events = [];
    const inner = screen.getByText('Кнопка');
    const other = screen.getByText('внутри');
    fireEvent.pointerOver(inner, { relatedTarget: screen.getByText('Текст') });
    fireEvent.pointerOver(other, { relatedTarget: inner });
    fireEvent.pointerOver(screen.getByText('Текст'), { relatedTarget: other });
    const link = screen.getByRole('link', { name: 'Логи' });
    fireEvent.pointerOver(link.querySelector('span')!, { relatedTarget: screen.getByText('Текст') });
    fireEvent.click(link);
    expect(sound.events).toEqual(['play hover true 0.35', 'play tab true 0.35', 'play tab true 0.35']);
  });

  it('the account chip is an ordinary link: hover, not tab', () => {
    renderShell();
    sound.events = [];
    fireEvent.pointerOver(screen.getByRole('link', { name: 'Открыть аккаунт' }));
    expect(sound.events).toEqual(['play hover true 0.35']);
  });

  it('follows the settings of the snapshot, and is silent before the first one', () => {
    const withSound = (soundEnabled: boolean) =>
      makeSnapshot({
        settings: { ...makeSnapshot().settings, soundEnabled, ambienceEnabled: true, soundVolume: 0.6 },
      });
    useLauncherStore.setState({ snapshot: withSound(false) });
    const { unmount } = renderShell();
    sound.events = sound.events.filter((event) => !event.startsWith('watched'));
    expect(sound.events).toEqual(['ambience false 0.6']);
    fireEvent.pointerDown(screen.getByText('Текст'));
    expect(sound.events.slice(1)).toEqual(['unlock false']);
    sound.events = [];
    act(() => useLauncherStore.setState({ snapshot: withSound(true) }));
    expect(sound.events).toEqual(['ambience true 0.6']);
    sound.events = [];
    act(() => useLauncherStore.setState({ snapshot: undefined }));
    fireEvent.pointerDown(screen.getByText('Текст'));
    expect(sound.events).toEqual(['ambience false 0.35', 'unlock false']);
    unmount();
    expect(sound.events.at(-1)).toBe('stop');
  });

  it('tells the sounds whether anybody watches the window', () => {
    const win = controlWindow();
    renderShell();
    sound.events = [];
    win.set('unfocused');
    win.set('hidden');
    win.set('focused');
    expect(sound.events).toEqual(['watched false', 'watched true']);
  });
});

describe('AppShell account chip', () => {
  it('an account with an empty username shows an empty square and no name', () => {
    useLauncherStore.setState({
      snapshot: makeSnapshot({
        account: { provider: 'microsoft', username: '', uuid: 'u', authenticated: true },
      }),
    });
    renderShell();
    const chip = screen.getByRole('link', { name: 'Открыть аккаунт' });
    expect(chip.querySelector('.account-letter')!.textContent).toBe('');
    expect(chip.querySelector('small')!.textContent).toBe('MICROSOFT');
    expect(chip.querySelector('strong')!.textContent).toBe('');
  });

  it('without a snapshot the frame still renders with empty versions', () => {
    useLauncherStore.setState({ snapshot: undefined });
    const { container } = renderShell();
    expect(container.querySelector('.topbar strong')!.textContent).toBe('Minecraft  / NeoForge ');
    expect(screen.getByText('НЕДОСТУПЕН')).toBeTruthy();
    expect(screen.getByText('ГОСТЬ')).toBeTruthy();
  });
});
