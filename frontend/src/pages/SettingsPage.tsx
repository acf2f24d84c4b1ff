import { useEffect, useState, type ReactNode } from 'react';
import { CircleCheck, LoaderCircle, Mic, RotateCcw, Save, SlidersHorizontal } from 'lucide-react';
import { launcherApi } from '../lib/api';
import { appVersion } from '../lib/shell';
import type { UserSettings } from '../lib/types';
import { defaultPresentation, useLauncherStore } from '../store/launcherStore';

type Feedback = 'idle' | 'saving' | 'saved' | 'refused';
type MicStatus = 'idle' | 'loading' | 'ready' | 'empty' | 'error';

const MOTION_OPTIONS = [
  ['system', 'Системный режим'],
  ['full', 'Полные'],
  ['reduced', 'Уменьшенные'],
  ['off', 'Отключены'],
] as const;

const QUALITY_OPTIONS = [
  ['high', 'Высокое'],
  ['medium', 'Среднее'],
  ['low', 'Низкое'],
  ['off', 'Отключено'],
] as const;

const FEEDBACK_TEXT: Record<Feedback, string> = {
  idle: 'Изменения сохраняются в профиль',
  saving: 'Записываем настройки…',
  saved: 'Настройки сохранены',
  // The error notice says why; the line beside the buttons must not say the changes are kept.
  refused: 'Настройки не сохранены',
};

const MIC_STATUS_TEXT: Record<MicStatus, string> = {
  idle: 'Доступ запрашивается только для поиска',
  loading: 'Доступ запрашивается только для поиска',
  ready: 'Найдено: ',
  empty: 'Микрофоны не найдены',
  error: 'Разрешите доступ к микрофону',
};

export function defaultSettings(): UserSettings {
  return {
    gameDirectory: '',
    minMemoryMb: 2048,
    maxMemoryMb: 8192,
    jvmArguments: ['-XX:+UseG1GC'],
    fullscreen: false,
    width: 1280,
    height: 720,
    autoConnect: true,
    ...defaultPresentation,
    parallelDownloads: 4,
    autoUpdate: true,
    transparentLeaves: false,
    voiceChatIndicator: true,
    voiceInputDevice: null,
  };
}

export const splitArguments = (text: string) => text.split(/\s+/).filter((piece) => piece !== '');

/** Asks for the microphone once to learn the devices' names; the stream is always closed again. */
export async function findMicrophones(): Promise<string[]> {
  const media = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
  if (!media?.getUserMedia || !media.enumerateDevices) throw new Error('media devices unavailable');
  let stream: MediaStream | undefined;
  try {
    stream = await media.getUserMedia({ audio: true });
    const devices = await media.enumerateDevices();
    const names = devices
      .filter((device) => device.kind === 'audioinput')
      .map((device) => device.label.trim())
      .filter((label) => label !== '');
    return [...new Set(names)].sort(new Intl.Collator('ru').compare);
  } finally {
    for (const track of stream?.getTracks() ?? []) {
      try {
        track.stop();
      } catch {
        // keep stopping the others
      }
    }
  }
}

function ToggleRow({ label, on, onChange }: { label: string; on: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="toggle-row">
      <span>{label}</span>
      <span className="switch">
        <input type="checkbox" checked={on} onChange={(event) => onChange(event.target.checked)} />
        <span />
      </span>
    </label>
  );
}

function Section({ title, className, children }: { title: string; className?: string; children: ReactNode }) {
  return (
    <section className={className ? `panel settings-section ${className}` : 'panel settings-section'}>
      <h2>{title}</h2>
      {children}
    </section>
  );
}

export function SettingsPage() {
  const snapshot = useLauncherStore((s) => s.snapshot);
  const activeOperation = useLauncherStore((s) => s.activeOperation);
  const run = useLauncherStore((s) => s.run);
  // Taken once: later snapshots must not overwrite what the player is editing.
  const [form, setForm] = useState<UserSettings>(
    () => useLauncherStore.getState().snapshot?.settings ?? defaultSettings(),
  );
  const [argumentsText, setArgumentsText] = useState(() => form.jvmArguments.join(' '));
  const [feedback, setFeedback] = useState<Feedback>('idle');
  const [micStatus, setMicStatus] = useState<MicStatus>('idle');
  const [microphones, setMicrophones] = useState<string[]>([]);
  const [version, setVersion] = useState<string>();

  useEffect(() => {
    let gone = false;
    appVersion().then(
      (answer) => !gone && setVersion(answer),
      () => !gone && setVersion('dev'),
    );
    return () => {
      gone = true;
    };
  }, []);

  // Shown without a snapshot as well: choosing another game folder or resetting is the way back
  // when the core cannot describe the current one.
  const edit = (patch: Partial<UserSettings>) => {
    setForm((current) => ({ ...current, ...patch }));
    setFeedback('idle');
  };
  const numberField = (key: keyof UserSettings, label: string, min: number, extra: { step?: number; max?: number } = {}) => (
    <label>
      <span>{label}</span>
      <input
        type="number"
        min={min}
        {...extra}
        value={String(form[key])}
        onChange={(event) => edit({ [key]: event.target.value === '' ? 0 : Number(event.target.value) })}
      />
    </label>
  );

  const busy = activeOperation !== undefined;
  const save = async () => {
    if (busy) return;
    setFeedback('saving');
    // The interface preferences follow the snapshot the runner reads afterwards: the saved ones, or
    // the ones still in effect when the save was refused.
    const ok = await run('settings', () => launcherApi.saveSettings(form));
    setFeedback(ok ? 'saved' : 'refused');
  };

  const searchMicrophones = async () => {
    setMicStatus('loading');
    try {
      const names = await findMicrophones();
      setMicrophones(names);
      setMicStatus(names.length > 0 ? 'ready' : 'empty');
    } catch {
      setMicStatus('error');
    }
  };

  const device = (form.voiceInputDevice ?? '').trim();
  const deviceOptions = device !== '' && !microphones.includes(device) ? [device, ...microphones] : microphones;

  return (
    <div className="standard-page">
      <div className="page-title">
        <div>
          <span className="eyebrow">ПРОИЗВОДИТЕЛЬНОСТЬ И ПРОФИЛЬ</span>
          <h1>Настройки</h1>
          <p>Изменения JVM применяются при следующем запуске.</p>
        </div>
        <SlidersHorizontal size={32} />
      </div>
      <div className="settings-grid">
        <Section title="Игра и Java">
          <label>
            <span>Путь к экземпляру</span>
            <input value={form.gameDirectory} onChange={(event) => edit({ gameDirectory: event.target.value })} />
          </label>
          <label>
            <span>Путь к Java 21</span>
            <input
              placeholder="Автоматическое обнаружение"
              value={form.javaPath ?? ''}
              onChange={(event) => {
                const value = event.target.value;
                setForm((current) => {
                  const { javaPath: _dropped, ...rest } = current;
                  return value === '' ? rest : { ...rest, javaPath: value };
                });
                setFeedback('idle');
              }}
            />
          </label>
          <div className="two-fields">
            {numberField('minMemoryMb', 'Мин. память, МБ', 1024, { step: 512 })}
            {numberField('maxMemoryMb', 'Макс. память, МБ', 2048, { step: 512 })}
          </div>
          <label>
            <span>JVM аргументы</span>
            <input
              value={argumentsText}
              onChange={(event) => {
                setArgumentsText(event.target.value);
                edit({ jvmArguments: splitArguments(event.target.value) });
              }}
            />
          </label>
        </Section>
        <Section title="Интерфейс лаунчера">
          <ToggleRow label="Звуки интерфейса" on={form.soundEnabled} onChange={(on) => edit({ soundEnabled: on })} />
          <label>
            <span>Громкость</span>
            <input
              type="range"
              min={0}
              max={1}
              step={0.05}
              value={form.soundVolume}
              onChange={(event) => edit({ soundVolume: Number(event.target.value) })}
            />
          </label>
          <ToggleRow
            label="Тихий фоновый гул лаунчера"
            on={form.ambienceEnabled}
            onChange={(on) => edit({ ambienceEnabled: on })}
          />
          <label>
            <span>Анимации</span>
            <select value={form.motion} onChange={(event) => edit({ motion: event.target.value })}>
              {MOTION_OPTIONS.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </label>
          <label>
            <span>Качество 3D</span>
            <select value={form.sceneQuality} onChange={(event) => edit({ sceneQuality: event.target.value })}>
              {QUALITY_OPTIONS.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </select>
          </label>
        </Section>
        <Section title="Сеть и запуск">
          <ToggleRow
            label="Автоподключение к серверу"
            on={form.autoConnect}
            onChange={(on) => edit({ autoConnect: on })}
          />
          <ToggleRow label="Автообновление сборки" on={form.autoUpdate} onChange={(on) => edit({ autoUpdate: on })} />
          {numberField('parallelDownloads', 'Параллельные загрузки', 1, { max: 8 })}
          <div className="two-fields">
            {numberField('width', 'Ширина', 800)}
            {numberField('height', 'Высота', 600)}
          </div>
          <ToggleRow label="Полноэкранный режим" on={form.fullscreen} onChange={(on) => edit({ fullscreen: on })} />
        </Section>
        <Section title="Интерфейс Minecraft" className="minecraft-settings">
          <ToggleRow
            label="Прозрачная листва"
            on={form.transparentLeaves}
            onChange={(on) => edit({ transparentLeaves: on })}
          />
          <ToggleRow
            label="Индикатор разговора"
            on={form.voiceChatIndicator}
            onChange={(on) => edit({ voiceChatIndicator: on })}
          />
          <label className="voice-device-field">
            <span>Устройство записи Plasmo Voice</span>
            <select value={device} onChange={(event) => edit({ voiceInputDevice: event.target.value })}>
              <option value="">Системный микрофон</option>
              {deviceOptions.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          </label>
          <div className="voice-device-actions">
            <button
              type="button"
              className="secondary-button"
              disabled={micStatus === 'loading'}
              onClick={() => void searchMicrophones()}
            >
              {micStatus === 'loading' ? (
                <>
                  <LoaderCircle size={15} className="spin" />
                  Поиск…
                </>
              ) : (
                <>
                  <Mic size={15} />
                  Найти устройства
                </>
              )}
            </button>
            <span>
              {micStatus === 'ready' ? `${MIC_STATUS_TEXT.ready}${microphones.length}` : MIC_STATUS_TEXT[micStatus]}
            </span>
          </div>
          <p className="settings-note">
            Показывает иконку микрофона во время разговора. Клавиша разговора по умолчанию — левый Alt.
          </p>
        </Section>
      </div>
      <aside className="panel launcher-version" aria-label="Версия лаунчера">
        <span>ВЕРСИЯ ЛАУНЧЕРА</span>
        <strong>{version ?? '…'}</strong>
        <span>{`Канал обновлений: ${snapshot?.config.updateChannel ?? 'stable'}`}</span>
      </aside>
      <div className="button-row settings-actions">
        <span className={`save-feedback ${feedback}`} role="status" aria-live="polite">
          {FEEDBACK_TEXT[feedback]}
        </span>
        {/* Both locked while an operation runs, not disabled: the keyboard's focus stays on the
            button pressed. */}
        <button
          type="button"
          className="secondary-button"
          aria-disabled={busy || undefined}
          onClick={() => {
            if (!busy) void run('reset-settings', launcherApi.resetSettings);
          }}
        >
          <RotateCcw size={15} />
          Сбросить
        </button>
        <button
          type="button"
          className={feedback === 'saved' ? 'primary-button save-success' : 'primary-button'}
          aria-disabled={busy || undefined}
          onClick={() => void save()}
        >
          {feedback === 'saving' ? (
            <>
              <LoaderCircle size={15} className="spin" />
              Сохранение…
            </>
          ) : feedback === 'saved' ? (
            <>
              <CircleCheck size={15} />
              Сохранено
            </>
          ) : (
            <>
              <Save size={15} />
              Сохранить
            </>
          )}
        </button>
      </div>
    </div>
  );
}
