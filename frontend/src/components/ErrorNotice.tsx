import { useState } from 'react';
import { TriangleAlert, ChevronDown, X } from 'lucide-react';
import type { LauncherError } from '../lib/types';
import { useLauncherStore } from '../store/launcherStore';

interface ErrorNoticeProps {
  error: LauncherError;
  /** Defaults to clearing the store's error. */
  onClose?: () => void;
}

// Every text here comes from the core or the network: rendered as text only.
function asText(value: unknown): string {
  return typeof value === 'string' ? value : JSON.stringify(value);
}

export function ErrorNotice({ error, onClose }: ErrorNoticeProps) {
  const [open, setOpen] = useState(false);
  const setError = useLauncherStore((state) => state.setError);
  const hasDetail = error.detail !== undefined && error.detail !== null;
  const hasRecommendation = error.recommendation !== undefined && error.recommendation !== null;
  return (
    <section className="error-notice" role="alert">
      <TriangleAlert size={19} />
      <div className="error-copy">
        <strong>{asText(error.message)}</strong>
        {hasRecommendation ? <p>{asText(error.recommendation)}</p> : null}
        {hasDetail && open ? <code>{asText(error.detail)}</code> : null}
      </div>
      {hasDetail ? (
        <button
          type="button"
          className="icon-button"
          aria-label="Подробности"
          aria-expanded={open}
          onClick={() => setOpen((value) => !value)}
        >
          <ChevronDown size={16} className={open ? 'rotate' : undefined} />
        </button>
      ) : null}
      <button
        type="button"
        className="icon-button"
        aria-label="Закрыть"
        onClick={onClose ?? (() => setError(undefined))}
      >
        <X size={16} />
      </button>
    </section>
  );
}
