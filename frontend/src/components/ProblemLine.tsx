import { TriangleAlert } from 'lucide-react';
import { problemText } from '../lib/accountProblem';
import type { LauncherError } from '../lib/types';

/**
 * A problem the core reports beside what it concerns: what is wrong and what to do, then why in
 * small type, in the text itself (a tooltip is never reached by the keyboard or a screen reader).
 */
export function ProblemLine({ problem, className }: { problem: LauncherError; className: string }) {
  return (
    <p className={`launch-blocked ${className}`} role="status">
      <TriangleAlert size={13} aria-hidden="true" />
      <span>{problemText(problem)}</span>
      {problem.detail ? (
        <small>
          <bdi>{problem.detail}</bdi>
        </small>
      ) : null}
    </p>
  );
}
