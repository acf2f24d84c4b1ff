import { useState } from 'react';
import { Circle, CircleCheck, FolderOpen, HardDrive, RefreshCw, ShieldCheck } from 'lucide-react';
import { SERVER_WEB_HOST } from '../config';
import { launcherApi } from '../lib/api';
import { formatTransfer, ProgressBar } from '../components/transfer';
import type { VerifyReport } from '../lib/types';
import { useLauncherStore } from '../store/launcherStore';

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

/** What the last file check found, in the player's words. */
export function verifyResultText(report: VerifyReport | null | undefined): string {
  // The check installed the server's newer pack: that is what happened, not a file restored.
  if (typeof report?.packUpdatedTo === 'string') return `Сборка обновлена до ${report.packUpdatedTo}`;
  const restored = report?.restoredFiles;
  if (typeof restored !== 'number' || !Number.isFinite(restored)) return 'Проверка завершена';
  return restored > 0 ? `Восстановлено файлов: ${restored}` : 'Все файлы в порядке';
}

export function InstallPage() {
  const snapshot = useLauncherStore((s) => s.snapshot);
  const activeOperation = useLauncherStore((s) => s.activeOperation);
  const run = useLauncherStore((s) => s.run);
  // The last check's outcome, said beside its button until another operation starts from here.
  const [result, setResult] = useState<string>();
  if (!snapshot) return null;
  const verify = async () => {
    setResult(undefined);
    let report: VerifyReport | null = null;
    const done = await run('verify', async () => {
      report = await launcherApi.verify();
    });
    if (done) setResult(verifyResultText(report));
  };
  const startInstall = () => {
    setResult(undefined);
    void run('install', launcherApi.install);
  };
  const { install, instancePath, launchState } = snapshot;
  const stageDone = (index: number) => launchState !== 'install' || (index === 0 && instancePath !== '');
  const installing = activeOperation === 'install' || install.active;
  const busy = activeOperation !== undefined;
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
              type="button"
              className="primary-button"
              aria-disabled={busy || undefined}
              title={installing ? install.stage : undefined}
              onClick={() => {
                if (!busy) startInstall();
              }}
            >
              <RefreshCw size={17} className={installing ? 'spin' : undefined} />
              {installing ? <span className="button-stage">{install.stage}</span> : 'Установить / обновить'}
            </button>
            <button
              type="button"
              className="secondary-button"
              aria-disabled={busy || undefined}
              onClick={() => {
                if (!busy) void verify();
              }}
            >
              <ShieldCheck size={17} />
              Проверить файлы
            </button>
            {install.cancellable ? (
              <button
                type="button"
                className="danger-button"
                onClick={() => void launcherApi.cancelInstall().catch(() => {})}
              >
                Отменить
              </button>
            ) : null}
          </div>
          {/* Always in the page, so the outcome written into it is announced. */}
          <p className="install-result" role="status">
            {result ? (
              <>
                <CircleCheck size={15} aria-hidden="true" />
                {result}
              </>
            ) : null}
          </p>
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
