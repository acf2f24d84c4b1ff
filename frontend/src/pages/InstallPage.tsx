import { useEffect, useRef } from 'react';
import { Circle, CircleCheck, FolderOpen, HardDrive, RefreshCw, ShieldCheck } from 'lucide-react';
import { SERVER_WEB_HOST } from '../config';
import { launcherApi } from '../lib/api';
import { focusLost, placeFocus } from '../lib/focus';
import { gameRuns } from '../lib/gameRunning';
import { FilesLocked } from '../components/FilesLocked';
import { formatTransfer, ProgressBar } from '../components/transfer';
import { ResultLine } from '../components/ResultLine';
import { useLauncherStore } from '../store/launcherStore';
import { checkFiles } from '../store/operations';

const STAGES = [
  'Директория и место',
  'Java 21',
  'Minecraft 1.21.1',
  'NeoForge 21.1.238',
  'Модификации',
  'Проверка SHA-256',
] as const;

const REQUIREMENTS = [
  ['Minecraft', '1.21.1'],
  ['NeoForge', '21.1.238'],
  ['Java', '21 / 64-bit'],
  ['Память', '6–12 ГБ'],
  ['Раздача', SERVER_WEB_HOST],
] as const;

export function InstallPage() {
  const snapshot = useLauncherStore((s) => s.snapshot);
  const activeOperation = useLauncherStore((s) => s.activeOperation);
  const run = useLauncherStore((s) => s.run);
  const installButton = useRef<HTMLButtonElement>(null);
  const checkButton = useRef<HTMLButtonElement>(null);
  // Set when "Отменить" is pressed; the button goes with the operation, and the keyboard goes on
  // from the button of the operation it stopped.
  const cancelPressed = useRef<HTMLButtonElement | null>(null);
  const cancellable = snapshot?.install.cancellable === true;
  useEffect(() => {
    if (cancellable) return;
    const next = cancelPressed.current;
    cancelPressed.current = null;
    if (next && focusLost()) placeFocus(next);
  }, [cancellable]);
  if (!snapshot) return null;
  const { install, instancePath, launchState } = snapshot;
  const stageDone = (index: number) => launchState !== 'install' || (index === 0 && instancePath !== '');
  // The stage shows on the button that was pressed; an operation the page did not start (the core
  // reports it active) shows on the install button.
  const checking = activeOperation === 'verify';
  const installing = !checking && (activeOperation === 'install' || install.active);
  const running = gameRuns(snapshot);
  // Both buttons move the game's files: locked while an operation runs, and while the game does.
  const busy = activeOperation !== undefined || running;
  const percent = install.totalBytes > 0 ? (install.completedBytes / install.totalBytes) * 100 : 0;
  const progressLabel = install.currentFile ? `${install.stage} — ${install.currentFile}` : install.stage;
  return (
    <div className="standard-page">
      <div className="page-title">
        <div>
          <span className="eyebrow">ИЗОЛИРОВАННЫЙ ПРОФИЛЬ</span>
          <h1>Установка</h1>
          <p>Все файлы KYV TALMA хранятся отдельно от обычного Minecraft.</p>
        </div>
        <HardDrive size={32} />
      </div>
      <div className="install-layout">
        <section className="panel install-main">
          <div className="path-card">
            <FolderOpen size={19} />
            <span className="eyebrow">ДИРЕКТОРИЯ ЭКЗЕМПЛЯРА</span>
            <code title={instancePath || undefined}>{instancePath || 'Будет выбрана автоматически'}</code>
          </div>
          <ol className="stage-list">
            {STAGES.map((stage, index) => {
              const done = stageDone(index);
              return (
                <li key={stage} className={done ? 'done' : undefined}>
                  {done ? <CircleCheck size={19} /> : <Circle size={19} />}
                  <span>{String(index + 1).padStart(2, '0')}</span>
                  <strong>{stage}</strong>
                </li>
              );
            })}
          </ol>
          {install.active ? (
            <div className="install-progress">
              <ProgressBar value={percent} label={progressLabel} indeterminate={install.totalBytes === 0} />
              <small>{formatTransfer(install)}</small>
            </div>
          ) : null}
          <div className="button-row">
            {/* Locked while an operation runs, not disabled: the keyboard's focus stays on the
                button that started it. */}
            <button
              ref={installButton}
              type="button"
              className="primary-button"
              aria-disabled={busy || undefined}
              title={installing ? install.stage : undefined}
              onClick={() => {
                if (!busy) void run('install', launcherApi.install);
              }}
            >
              <RefreshCw size={17} className={installing ? 'spin' : undefined} />
              {installing ? <span className="button-stage">{install.stage}</span> : 'Установить / обновить'}
            </button>
            <button
              ref={checkButton}
              type="button"
              className="secondary-button"
              aria-disabled={busy || undefined}
              title={checking ? install.stage : undefined}
              onClick={() => {
                if (!busy) void checkFiles();
              }}
            >
              {checking ? <RefreshCw size={17} className="spin" /> : <ShieldCheck size={17} />}
              {checking ? <span className="button-stage">{install.stage}</span> : 'Проверить файлы'}
            </button>
            {install.cancellable ? (
              <button
                type="button"
                className="danger-button"
                onClick={() => {
                  cancelPressed.current = checking ? checkButton.current : installButton.current;
                  void launcherApi.cancelInstall().catch(() => {});
                }}
              >
                Отменить
              </button>
            ) : null}
          </div>
          {running ? <FilesLocked /> : null}
          <ResultLine className="install-result" />
        </section>
        <aside className="panel requirements-card">
          <span className="eyebrow">ТРЕБОВАНИЯ</span>
          <dl>
            {REQUIREMENTS.map(([name, value]) => (
              <div key={name}>
                <dt>{name}</dt>
                <dd>{value}</dd>
              </div>
            ))}
          </dl>
          <p>Загрузки проходят только по HTTPS, во временный файл, с обязательной проверкой хеша перед заменой.</p>
        </aside>
      </div>
    </div>
  );
}
