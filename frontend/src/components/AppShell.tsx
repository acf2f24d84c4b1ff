import { useEffect, type MouseEvent, type PointerEvent, type ReactNode } from 'react';
import { NavLink } from 'react-router';
import { accountProblemOf } from '../lib/accountProblem';
import { playUiSound, setAmbience, setWatched, stopAudio, unlockAudio, type UiSoundKind } from '../lib/sound';
import { presentationOf, usePresentation, useLauncherStore } from '../store/launcherStore';
import { useWindowWatched } from '../store/motionPause';
import { navItems } from './navItems';

const INTERACTIVE = 'button, a';

function interactiveAround(target: EventTarget | null): Element | null {
  return target instanceof Element ? target.closest(INTERACTIVE) : null;
}

function soundFor(element: Element, kind: UiSoundKind): UiSoundKind {
  return element.closest('nav') ? 'tab' : kind;
}

function play(kind: UiSoundKind): void {
  const { soundEnabled, soundVolume } = presentationOf(useLauncherStore.getState().snapshot);
  playUiSound(kind, soundEnabled, soundVolume);
}

interface AppShellProps {
  children: ReactNode;
  /** The error notice: it takes its own row under the content area, so it never covers a control. */
  notice?: ReactNode;
}

export function AppShell({ children, notice }: AppShellProps) {
  const snapshot = useLauncherStore((state) => state.snapshot);
  const ambienceEnabled = usePresentation('ambienceEnabled');
  const soundEnabled = usePresentation('soundEnabled');
  const soundVolume = usePresentation('soundVolume');
  const watched = useWindowWatched();

  useEffect(() => {
    setAmbience(ambienceEnabled && soundEnabled, soundVolume);
  }, [ambienceEnabled, soundEnabled, soundVolume]);

  useEffect(() => {
    setWatched(watched);
  }, [watched]);

  useEffect(() => () => stopAudio(), []);

  const onPointerDown = () => {
    unlockAudio(presentationOf(useLauncherStore.getState().snapshot).soundEnabled);
  };
  const onPointerOver = (event: PointerEvent) => {
    const entered = interactiveAround(event.target);
    if (entered && entered !== interactiveAround(event.relatedTarget)) play(soundFor(entered, 'hover'));
  };
  const onClick = (event: MouseEvent) => {
    const clicked = interactiveAround(event.target);
    if (clicked) play(soundFor(clicked, 'click'));
  };

  const online = snapshot?.server.online === true;
  const config = snapshot?.config;
  const account = snapshot?.account ?? undefined;

  return (
    <div
      className="app-shell"
      onPointerDownCapture={onPointerDown}
      onPointerOverCapture={onPointerOver}
      onClickCapture={onClick}
    >
      <aside className="sidebar">
        <div className="brand">
          <div className="brand-mark" aria-hidden="true">
            <span />
            <span />
            <span />
          </div>
          <div className="brand-name">
            <strong>KYV</strong>
            <b>TALMA</b>
          </div>
        </div>
        <nav aria-label="Основная навигация">
          {navItems.map(({ path, label, icon: Icon }) => (
            <NavLink key={path} to={path} end={path === '/'}>
              <Icon size={17} strokeWidth={1.7} />
              <span>{label}</span>
            </NavLink>
          ))}
        </nav>
        <div className="sidebar-foot">
          <span className={online ? 'status-dot online' : 'status-dot'} />
          <div>
            <small>СЕРВЕР</small>
            <strong>{online ? 'В СЕТИ' : 'НЕДОСТУПЕН'}</strong>
          </div>
        </div>
      </aside>
      <section className="workspace">
        <header className="topbar">
          <div>
            <span className="eyebrow">ПРИВАТНЫЙ ПРОФИЛЬ</span>
            <strong>
              {`Minecraft ${config?.minecraftVersion ?? ''} / NeoForge ${config?.loaderVersion ?? ''}`}
            </strong>
          </div>
          <NavLink to="/account" className="account-chip" aria-label="Открыть аккаунт">
            <span className="account-letter">
              {account ? (Array.from(account.username)[0] ?? '').toUpperCase() : '?'}
            </span>
            <span className="account-text">
              <small>{account ? (accountProblemOf(snapshot) ? 'ВХОД НЕ ПОДТВЕРЖДЁН' : account.provider.toUpperCase()) : 'ГОСТЬ'}</small>
              <strong title={account?.username}>{account ? <bdi>{account.username}</bdi> : 'Войти в аккаунт'}</strong>
            </span>
          </NavLink>
        </header>
        <main className="content">{children}</main>
        {notice}
      </section>
    </div>
  );
}
