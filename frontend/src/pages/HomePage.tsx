import { useEffect, useRef, useState, type ReactNode } from 'react';
import { motion } from 'motion/react';
import {
  Blocks,
  Cpu,
  Download,
  Play,
  RadioTower,
  RefreshCw,
  ShieldCheck,
  Swords,
  Users,
  Wrench,
} from 'lucide-react';
import { accountProblemOf } from '../lib/accountProblem';
import { launcherApi } from '../lib/api';
import { playUiSound } from '../lib/sound';
import type { LaunchState, ServerStatus } from '../lib/types';
import { isUserMod } from '../lib/userMods';
import { ProblemLine } from '../components/ProblemLine';
import { formatTransfer, ProgressBar } from '../components/transfer';
import { ResultLine } from '../components/ResultLine';
import { presentationOf, usePresentation, useLauncherStore, type OperationName } from '../store/launcherStore';
import { checkFiles } from '../store/operations';
import { useDuePoll } from '../store/duePoll';
import { useWindowWatched } from '../store/motionPause';

export const launchLabels: Record<LaunchState, string> = {
  install: 'УСТАНОВИТЬ',
  verify: 'ПРОВЕРКА ФАЙЛОВ',
  update: 'ОБНОВИТЬ',
  ready: 'ЗАПУСТИТЬ',
  launching: 'ЗАПУСК…',
  running: 'ИГРА ЗАПУЩЕНА',
  repair: 'ИСПРАВИТЬ ОШИБКУ',
};

const EVENT_POLL_MS = 60_000;
const CLOCK_TICK_MS = 1_000;
// Beyond this a Date is invalid and formatting it throws.
const MAX_DATE_MS = 8.64e15;

function pressLaunch(): void {
  const { snapshot, run } = useLauncherStore.getState();
  const presentation = presentationOf(snapshot);
  if (launchLocked(snapshot?.launchState, useLauncherStore.getState().activeOperation !== undefined)) return;
  playUiSound('launch', presentation.soundEnabled, presentation.soundVolume);
  switch (snapshot?.launchState) {
    case 'install':
      void run('install', launcherApi.install);
      break;
    case 'update':
      void run('update', launcherApi.update);
      break;
    case 'verify':
    case 'repair':
      void checkFiles();
      break;
    default:
      void run('launch', launcherApi.launch);
  }
}

function launchIcon(state: LaunchState | undefined, busy: boolean, ready: boolean): ReactNode {
  if (busy) return <RefreshCw size={23} className="spin" />;
  switch (state) {
    case 'install':
      return <Download size={23} />;
    case 'verify':
      return <ShieldCheck size={23} />;
    case 'update':
      return <RefreshCw size={23} />;
    case 'repair':
      return <Wrench size={23} />;
    default:
      return <Play size={23} fill={ready ? 'currentColor' : 'none'} />;
  }
}

// The operations of the main button's own road: while one runs, from whichever page, the button
// shows its stage rather than the state the launcher had before it.
const BUTTON_OPERATIONS: ReadonlySet<OperationName> = new Set(['install', 'update', 'verify']);

/** Nothing to press: an operation runs, or the game is starting or running. */
function launchLocked(state: LaunchState | undefined, operating: boolean): boolean {
  return operating || state === 'launching' || state === 'running';
}

export function LaunchButton() {
  const snapshot = useLauncherStore((s) => s.snapshot);
  const activeOperation = useLauncherStore((s) => s.activeOperation);
  const state = snapshot?.launchState;
  const install = snapshot?.install;
  const disabled = launchLocked(state, activeOperation !== undefined);
  const busy =
    (activeOperation !== undefined && BUTTON_OPERATIONS.has(activeOperation)) ||
    (activeOperation === 'launch' && install?.active === true);
  // The game is ready, but not while work on it runs, nor with a kept account whose sign-in cannot
  // be confirmed.
  const ready = state === 'ready' && !busy && !accountProblemOf(snapshot);
  const stage = busy && install?.stage ? install.stage : undefined;
  const label = busy ? stage ?? 'ПОДГОТОВКА…' : state ? launchLabels[state] : '';
  return (
    <motion.button
      type="button"
      className="launch-button"
      title={stage}
      // Locked, not disabled: a disabled button would drop the keyboard's focus to the page while
      // the work it started runs, and the same button shows the outcome.
      aria-disabled={disabled || undefined}
      whileHover={disabled ? undefined : { scale: 1.015 }}
      whileTap={disabled ? undefined : { scale: 0.985 }}
      onClick={pressLaunch}
    >
      <span className="launch-icon">{launchIcon(state, busy, ready)}</span>
      <span>
        <small>{`KYV TALMA / ${ready ? 'READY' : 'PROFILE'}`}</small>
        <strong className={stage ? 'launch-stage' : undefined}>{label}</strong>
      </span>
      <i aria-hidden="true" />
    </motion.button>
  );
}

interface MetricCardProps {
  label: string;
  value: string | number;
  detail?: string;
  icon: ReactNode;
}

export function MetricCard({ label, value, detail, icon }: MetricCardProps) {
  return (
    <article className="metric-card">
      <div className="metric-icon">{icon}</div>
      <span>{label}</span>
      <strong>
        <bdi>{value}</bdi>
      </strong>
      {detail !== undefined ? (
        <small>
          <bdi>{detail}</bdi>
        </small>
      ) : null}
    </article>
  );
}

export function SafeScene() {
  const quality = usePresentation('sceneQuality');
  if (quality === 'off') return <div className="scene-off">ФОНОВЫЕ ЭФФЕКТЫ ОТКЛЮЧЕНЫ</div>;
  return (
    <div className={`safe-scene safe-scene-${quality}`} aria-hidden="true">
      <div className="scene-grid" />
      <div className="scene-beam scene-beam-top" />
      <div className="scene-beam scene-beam-bottom" />
      <div className="scene-piston scene-piston-left">
        <i />
      </div>
      <div className="scene-piston scene-piston-right">
        <i />
      </div>
      <div className="scene-gear scene-gear-main">
        <i />
      </div>
      <div className="scene-gear scene-gear-upper">
        <i />
      </div>
      <div className="scene-gear scene-gear-lower">
        <i />
      </div>
      <div className="scene-platform">
        <i />
        <i />
        <i />
        <i />
        <i />
      </div>
      <div className="scene-scanline" />
    </div>
  );
}

export interface TruceEvent {
  phase?: unknown;
  warEndsAt?: unknown;
  eventStartAt?: unknown;
  stale?: unknown;
}

/** A remote time in ms: anything but a finite, non-zero, representable number is "none". */
export function eventTime(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) && value !== 0 && Math.abs(value) <= MAX_DATE_MS
    ? value
    : undefined;
}

const two = (n: number) => String(n).padStart(2, '0');

// The counts the server sent: none while it is offline or sent none, never a number of our own.
export function playersText(server: Pick<ServerStatus, 'playersOnline' | 'playersMax'>): string {
  const online = server.playersOnline;
  if (online == null) return '—';
  return server.playersMax == null ? String(online) : `${online} / ${server.playersMax}`;
}

export function countdownParts(remainingMs: number): { value: string; label: string }[] {
  const s = Math.floor(remainingMs / 1000);
  return [
    { value: String(Math.floor(s / 86_400)), label: 'ДНЕЙ' },
    { value: two(Math.floor((s % 86_400) / 3_600)), label: 'ЧАСОВ' },
    { value: two(Math.floor((s % 3_600) / 60)), label: 'МИНУТ' },
    { value: two(s % 60), label: 'СЕКУНД' },
  ];
}

const moscowDate = new Intl.DateTimeFormat('ru-RU', {
  timeZone: 'Europe/Moscow',
  day: 'numeric',
  month: 'long',
  hour: '2-digit',
  minute: '2-digit',
});

export function TruceBanner({ apiUrl }: { apiUrl: string }) {
  const [event, setEvent] = useState<TruceEvent>();
  const [now, setNow] = useState(() => Date.now());
  const watched = useWindowWatched();
  const gameRuns = useLauncherStore((s) => s.snapshot?.launchState === 'running');
  const load = useRef<() => Promise<void>>(undefined);

  useEffect(() => {
    let gone = false;
    load.current = async () => {
      try {
        const response = await fetch(`${apiUrl}/event/truce`, {
          headers: { Accept: 'application/json' },
          credentials: 'omit',
        });
        if (!response.ok) return;
        const body: unknown = await response.json();
        const next = (body as { event?: unknown } | null)?.event;
        if (gone || typeof next !== 'object' || next === null) return;
        setEvent(next as TruceEvent);
      } catch {
        // The feed is optional: the last event stays on screen.
      }
    };
    void load.current();
    return () => {
      gone = true;
    };
  }, [apiUrl]);
  // Nobody reads the banner while the window is hidden or unfocused: it fetches what fell due on return.
  useDuePoll(() => void load.current?.(), EVENT_POLL_MS, watched, apiUrl);

  // The clock stands still with the rest of the page's motion and catches up when it moves again.
  const ticking = watched && !gameRuns;
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const tick = setInterval(() => setNow(Date.now()), CLOCK_TICK_MS);
    return () => clearInterval(tick);
  }, [ticking]);

  if (!event || event.phase === 'UNKNOWN') return null;
  const war = event.phase === 'WAR';
  const target = eventTime(war ? event.warEndsAt : event.eventStartAt);
  const remaining = target === undefined ? undefined : Math.max(0, target - now);
  let text = 'До официального начала войны всех против всех:';
  if (war) text = 'Бой официально разрешён. До конца события:';
  else if (remaining === undefined) text = 'Дата официального начала войны пока не назначена.';
  return (
    <section className={war ? 'truce-banner at-war' : 'truce-banner'}>
      <div className="truce-copy">
        <span>
          <Swords size={13} />
          {' ГЛОБАЛЬНОЕ СОБЫТИЕ'}
        </span>
        <h2>{war ? 'СРЫВ ПЕРЕМИРИЯ' : 'ПЕРЕМИРИЕ'}</h2>
        <p>{text}</p>
        {target !== undefined ? <small>{`${moscowDate.format(target)} по Москве`}</small> : null}
        {event.stale === true ? (
          <small className="truce-stale">Сервер не отвечает — время последнее известное</small>
        ) : null}
      </div>
      {remaining === undefined ? (
        <div className="truce-empty">
          ОЖИДАЕМ
          <br />
          ОБЪЯВЛЕНИЯ
        </div>
      ) : (
        <div className="truce-clock">
          {countdownParts(remaining).map(({ value, label }) => (
            <div className="truce-cell" key={label}>
              <strong>{value}</strong>
              <span>{label}</span>
            </div>
          ))}
        </div>
      )}
    </section>
  );
}

export function HomePage() {
  const snapshot = useLauncherStore((s) => s.snapshot);
  if (!snapshot) return null;
  const { install, server, modpack, account } = snapshot;
  const problem = accountProblemOf(snapshot);
  const refusal = snapshot.serverPackRefusal ?? undefined;
  // The installed pack cannot be told until the server answers: no count or change log of any pack.
  const packUnknown = snapshot.packUnknown ?? undefined;
  // The mod folders cannot be listed: no count, but why.
  const unreadable = snapshot.modsProblem ?? undefined;
  const settingsReset = snapshot.settingsReset ?? undefined;
  // The core's pack total also counts the mods excluded on this platform, which never install
  // here; the mod list holds exactly what applies here, and the player's own jars, which are no
  // part of the pack and are counted apart.
  const packMods = snapshot.mods.filter((mod) => !isUserMod(mod));
  const installedMods = packMods.filter((mod) => mod.installed).length;
  const ownMods = snapshot.mods.length - packMods.length;
  const java = snapshot.java.find((entry) => entry.compatible);
  const percent = install.totalBytes > 0 ? (install.completedBytes / install.totalBytes) * 100 : 0;
  return (
    <div className="home-page">
      <section className="hero-panel">
        <div className="hero-copy">
          <span className="eyebrow">МЕХАНИЧЕСКАЯ ЭРА / СЕЗОН 01</span>
          <h1>
            KYV
            <em>TALMA</em>
          </h1>
          <p>
            Строй системы. Соединяй механизмы.
            <br />
            Оставь работающий мир после себя.
          </p>
          <LaunchButton />
          {/* A repair started here, or a check started on the install page, says what it did. */}
          <ResultLine className="launch-result live-line" />
          {problem ? <ProblemLine problem={problem} /> : null}
          {refusal ? (
            // The pack shown is the installed one: the server's was refused. Why is written out, not
            // left to a tooltip that the keyboard and a screen reader never reach.
            <ProblemLine problem={refusal} className="pack-refused" detail />
          ) : null}
          {settingsReset ? (
            // Start-up could not use settings.json as it was: which values are back to their
            // defaults (the game folder among them or not) and where the old file lies.
            <ProblemLine problem={settingsReset} className="settings-reset" />
          ) : null}
          {packUnknown ? <ProblemLine problem={packUnknown} className="pack-unknown" detail /> : null}
          {install.active ? (
            <div className="hero-progress">
              <ProgressBar value={percent} label={install.stage} indeterminate={install.totalBytes === 0} />
              <small>{formatTransfer(install)}</small>
            </div>
          ) : null}
        </div>
        <div className="scene-frame">
          <SafeScene />
          <span className="scene-coordinate">X 021 / Y 064 / Z −118</span>
          <span className="scene-label">CREATE / INDUSTRIAL ASSEMBLY</span>
        </div>
      </section>
      <section className="metrics-grid">
        <MetricCard
          label="СТАТУС СЕРВЕРА"
          value={server.online ? 'ОНЛАЙН' : 'ОФЛАЙН'}
          detail={server.latencyMs ? `${server.latencyMs} мс` : 'проверка не мешает запуску'}
          icon={<RadioTower size={18} />}
        />
        <MetricCard
          label="ИГРОКИ"
          value={playersText(server)}
          detail="сейчас на сервере"
          icon={<Users size={18} />}
        />
        <MetricCard
          label="МОДИФИКАЦИИ"
          value={packUnknown || unreadable || packMods.length === 0 ? '—' : packMods.length}
          // A narrow card breaks the line before the own jars, never inside their count.
          detail={
            unreadable
              ? unreadable.message.toLowerCase()
              : packUnknown
                ? 'сборка не проверена'
                : `${installedMods} установлено${ownMods > 0 ? ` · свои:\u00a0${ownMods}` : ''}`
          }
          icon={<Blocks size={18} />}
        />
        <MetricCard
          label="JAVA"
          value={java?.major ?? '21'}
          detail={java?.architecture ?? '64-bit требуется'}
          icon={<Cpu size={18} />}
        />
      </section>
      <TruceBanner apiUrl={snapshot.config.authApiUrl} />
      <section className="lower-grid">
        <article className="panel changelog">
          <header>
            <span className="eyebrow">ПОСЛЕДНИЕ ИЗМЕНЕНИЯ</span>
            <span>
              {'Сборка '}
              <strong>
                <bdi>{packUnknown ? 'не проверена' : modpack.packVersion}</bdi>
              </strong>
            </span>
          </header>
          <ol>
            {modpack.changeLog.map((line, index) => (
              <li key={index}>
                <span>{two(index + 1)}</span>
                <bdi>{line}</bdi>
              </li>
            ))}
          </ol>
        </article>
        <article className="panel profile-card">
          <span className="eyebrow">АКТИВНЫЙ ПРОФИЛЬ</span>
          <strong>{account ? <bdi>{account.username}</bdi> : 'Аккаунт не выбран'}</strong>
          <small>
            {account ? (
              <>
                <bdi>{account.provider.toUpperCase()}</bdi>
                {' / '}
                <bdi>{account.uuid}</bdi>
              </>
            ) : (
              'Зарегистрируйтесь в KYV TALMA для входа на сервер.'
            )}
          </small>
          {problem ? <small className="account-problem">{problem.message}</small> : null}
          <span className="eyebrow">INSTANCE</span>
          <code title={snapshot.instancePath || undefined}>{snapshot.instancePath || 'создаётся при установке'}</code>
        </article>
      </section>
    </div>
  );
}
