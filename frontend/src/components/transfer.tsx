import type { InstallState } from '../lib/types';

const UNITS = ['Б', 'КБ', 'МБ', 'ГБ'] as const;

export function formatBytes(bytes?: number | null): string {
  if (typeof bytes !== 'number' || !(bytes > 0)) return '0 Б';
  const unit = Math.min(3, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
  const value = bytes / 1024 ** unit;
  const text = unit < 2 ? String(Math.round(value)) : (Math.round(value * 10) / 10).toFixed(1);
  return `${text} ${UNITS[unit]}`;
}

export function formatEta(seconds: number): string {
  if (seconds < 60) return `${Math.max(1, Math.ceil(seconds))} с`;
  if (seconds < 3600) return `${Math.ceil(seconds / 60)} мин`;
  return `${Math.ceil(seconds / 3600)} ч`;
}

export function formatTransfer(install: InstallState): string {
  const parts: string[] = [];
  if (install.totalBytes > 0) {
    parts.push(`${formatBytes(install.completedBytes)} / ${formatBytes(install.totalBytes)}`);
  }
  const speed = install.speedBytesPerSecond;
  if (speed > 0) parts.push(`${formatBytes(speed)}/с`);
  if (typeof install.etaSeconds === 'number' && speed > 0) {
    parts.push(`осталось ${formatEta(install.etaSeconds)}`);
  }
  return parts.length > 0 ? parts.join(' · ') : 'Загрузка и проверка файлов продолжается';
}

interface ProgressBarProps {
  value: number;
  label?: string;
  indeterminate?: boolean;
}

export function ProgressBar({ value, label, indeterminate = false }: ProgressBarProps) {
  const clamped = Number.isFinite(value) ? Math.min(100, Math.max(0, value)) : 0;
  return (
    <div className={indeterminate ? 'progress-wrap indeterminate' : 'progress-wrap'}>
      {label ? (
        <div className="progress-head">
          <span>{label}</span>
          <strong>{indeterminate ? 'В РАБОТЕ' : `${Math.round(clamped)}%`}</strong>
        </div>
      ) : null}
      <div
        className="progress-track"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={indeterminate ? undefined : clamped}
      >
        <div className="progress-bar" style={indeterminate ? undefined : { width: `${clamped}%` }} />
      </div>
    </div>
  );
}
