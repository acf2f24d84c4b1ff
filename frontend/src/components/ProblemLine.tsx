import { TriangleAlert } from 'lucide-react';
import { problemText } from '../lib/accountProblem';
import type { LauncherError } from '../lib/types';

/**
 * A problem the core reports beside what it concerns: what is wrong and what to do, in the text
 * itself (a tooltip is never reached by the keyboard or a screen reader); with `detail`, why in
 * small type after it.
 */
export function ProblemLine({
  problem,
  className,
  detail = false,
}: {
  problem: LauncherError;
  className?: string;
  detail?: boolean;
}) {
  return (
    <p className={className ? `launch-blocked ${className}` : 'launch-blocked'} role="status">
      <TriangleAlert size={13} aria-hidden="true" />
      <span>{problemText(problem)}</span>
      {detail && problem.detail ? (
        <small>
          <bdi>{problem.detail}</bdi>
        </small>
      ) : null}
    </p>
  );
}
