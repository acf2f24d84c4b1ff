import { CircleCheck } from 'lucide-react';
import { gameFolderResult, useLauncherStore } from '../store/launcherStore';

/**
 * What the last operation on the game folder did, kept in the store: whichever page started it,
 * the page the player is on says it. Always in the page, so an outcome written into it is announced.
 */
export function ResultLine({ className }: { className: string }) {
  const result = useLauncherStore((s) => gameFolderResult(s.lastResult));
  return (
    <p className={className} role="status">
      {result ? (
        <>
          <CircleCheck size={15} aria-hidden="true" />
          {result.text}
        </>
      ) : null}
    </p>
  );
}
