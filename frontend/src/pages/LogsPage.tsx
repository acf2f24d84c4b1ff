import { useEffect, useRef, useState } from 'react';
import { Archive, Check, CircleCheck, Copy, ExternalLink, FileText, X } from 'lucide-react';
import { launcherApi } from '../lib/api';
import { placeFocus } from '../lib/focus';
import type { DiagnosticsExport } from '../lib/types';
import { useLauncherStore } from '../store/launcherStore';

export type LogLevel = 'ALL' | 'INFO' | 'WARN' | 'ERROR';

const LEVELS: readonly LogLevel[] = ['ALL', 'INFO', 'WARN', 'ERROR'];

export function filterLogLines(lines: readonly string[], level: LogLevel): string[] {
  return level === 'ALL' ? [...lines] : lines.filter((line) => line.toUpperCase().includes(level));
}

const lineNumber = (n: number) => String(n).padStart(4, '0');

/** The archive's folder and file name (the core answers a full path). */
function splitArchivePath(path: string): { folder: string; name: string } {
  const at = path.lastIndexOf('/');
  return at < 0 ? { folder: '', name: path } : { folder: path.slice(0, at) || '/', name: path.slice(at + 1) };
}

// How long a copy button says what became of the copy.
const COPY_NOTE_MS = 2_500;

type CopyNote = 'done' | 'failed' | undefined;

/** Writes `text` to the clipboard and says for a moment what became of it. */
function useCopyNote(): [CopyNote, (text: string) => void] {
  const [copied, setCopied] = useState<CopyNote>();
  useEffect(() => {
    if (!copied) return;
    const over = setTimeout(() => setCopied(undefined), COPY_NOTE_MS);
    return () => clearTimeout(over);
  }, [copied]);
  const copy = (text: string) => {
    setCopied(undefined);
    const written = navigator.clipboard?.writeText(text) ?? Promise.reject(new Error('no clipboard'));
    written.then(
      () => setCopied('done'),
      () => setCopied('failed'),
    );
  };
  return [copied, copy];
}

/**
 * Where the diagnostics archive went: its name, its folder, and its path to copy. The archive's
 * folder is not the one "Папка логов" opens, so the notice names it and offers its path.
 */
function ArchiveNotice({ archive, onClose }: { archive: DiagnosticsExport; onClose: () => void }) {
  const { folder, name } = splitArchivePath(archive.path);
  const [copied, copy] = useCopyNote();
  const copyPath = () => copy(archive.path);
  return (
    <div className="diagnostics-saved" role="status">
      <CircleCheck size={15} aria-hidden="true" />
      <div>
        <strong>
          {'Архив сохранён: '}
          <bdi>{name}</bdi>
        </strong>
        {folder ? (
          <small>
            {'Папка архива: '}
            <bdi>{folder}</bdi>
          </small>
        ) : null}
      </div>
      <button type="button" className="secondary-button" onClick={copyPath}>
        {copied === 'done' ? <Check size={15} /> : <Copy size={15} />}
        {copied === 'done' ? 'Путь скопирован' : copied === 'failed' ? 'Не удалось скопировать' : 'Копировать путь'}
      </button>
      <button type="button" className="icon-button" aria-label="Закрыть" onClick={onClose}>
        <X size={15} />
      </button>
    </div>
  );
}

export function LogsPage() {
  const snapshot = useLauncherStore((s) => s.snapshot);
  const run = useLauncherStore((s) => s.run);
  const [level, setLevel] = useState<LogLevel>('ALL');
  // Kept in the store, so the notice of the last archive is still there when the player comes back.
  const archive = useLauncherStore((s) => s.lastArchive);
  const setArchive = useLauncherStore((s) => s.setLastArchive);
  // Without a snapshot the lines are unknown, but the folder and the diagnostics still help.
  const listed = filterLogLines(snapshot?.latestLogs ?? [], level);

  const [copied, copy] = useCopyNote();
  const diagnosticsButton = useRef<HTMLButtonElement>(null);
  // The notice goes with its close button: the keyboard goes on from the button that made it.
  const closeArchive = () => {
    placeFocus(diagnosticsButton.current);
    setArchive(undefined);
  };

  const exportDiagnostics = async () => {
    setArchive(undefined);
    let written: DiagnosticsExport | undefined;
    const done = await run('diagnostics', async () => {
      written = await launcherApi.exportDiagnostics();
    });
    if (done && written) setArchive(written);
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
          <button type="button" className="secondary-button" onClick={() => copy(listed.join('\n'))}>
            {copied === 'done' ? <Check size={15} /> : <Copy size={15} />}
            {copied === 'done' ? 'Скопировано' : copied === 'failed' ? 'Не удалось скопировать' : 'Копировать'}
          </button>
          <button
            type="button"
            className="secondary-button"
            title="Открыть папку логов лаунчера"
            onClick={() => void launcherApi.openLogs().catch(() => {})}
          >
            <ExternalLink size={15} />
            Папка логов
          </button>
          <button
            ref={diagnosticsButton}
            type="button"
            className="primary-button"
            onClick={() => void exportDiagnostics()}
          >
            <Archive size={15} />
            Диагностика
          </button>
          {archive ? <ArchiveNotice key={archive.path} archive={archive} onClose={closeArchive} /> : null}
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
