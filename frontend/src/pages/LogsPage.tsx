import { useState } from 'react';
import { Archive, Copy, ExternalLink, FileText } from 'lucide-react';
import { launcherApi } from '../lib/api';
import { useLauncherStore } from '../store/launcherStore';

export type LogLevel = 'ALL' | 'INFO' | 'WARN' | 'ERROR';

const LEVELS: readonly LogLevel[] = ['ALL', 'INFO', 'WARN', 'ERROR'];

export function filterLogLines(lines: readonly string[], level: LogLevel): string[] {
  return level === 'ALL' ? [...lines] : lines.filter((line) => line.toUpperCase().includes(level));
}

const lineNumber = (n: number) => String(n).padStart(4, '0');

export function LogsPage() {
  const snapshot = useLauncherStore((s) => s.snapshot);
  const run = useLauncherStore((s) => s.run);
  const [level, setLevel] = useState<LogLevel>('ALL');
  // Without a snapshot the lines are unknown, but the folder and the diagnostics still help.
  const listed = filterLogLines(snapshot?.latestLogs ?? [], level);

  const copy = () => {
    void navigator.clipboard?.writeText(listed.join('\n')).catch(() => {});
  };

  return (
    <div className="standard-page logs-page">
      <div className="page-title">
        <div>
          <span className="eyebrow">ДИАГНОСТИКА БЕЗ СЕКРЕТОВ</span>
          <h1>Логи</h1>
          <p>Токены, пароли и персональные пути маскируются перед экспортом.</p>
        </div>
        <FileText size={32} />
      </div>
      <section className="panel log-panel">
        <div className="log-toolbar">
          <div className="segmented" role="group" aria-label="Уровень записей">
            {LEVELS.map((value) => (
              <button
                type="button"
                key={value}
                className={level === value ? 'active' : undefined}
                aria-pressed={level === value}
                onClick={() => setLevel(value)}
              >
                {value}
              </button>
            ))}
          </div>
          <button type="button" className="secondary-button" onClick={copy}>
            <Copy size={15} />
            Копировать
          </button>
          <button
            type="button"
            className="secondary-button"
            onClick={() => void launcherApi.openLogs().catch(() => {})}
          >
            <ExternalLink size={15} />
            Папка
          </button>
          <button
            type="button"
            className="primary-button"
            onClick={() => void run('diagnostics', launcherApi.exportDiagnostics)}
          >
            <Archive size={15} />
            Диагностика
          </button>
        </div>
        <pre tabIndex={0} aria-label="Строки лога">
          {listed.length === 0 ? (
            <span>
              <span>0000</span>
              <span>Лог пока пуст.</span>
            </span>
          ) : (
            // Keyed by position: two equal lines are two lines.
            listed.map((line, index) => (
              <span key={index}>
                <span>{lineNumber(index + 1)}</span>
                <span>{line}</span>
              </span>
            ))
          )}
        </pre>
      </section>
    </div>
  );
}
