import type { LauncherError, LauncherSnapshot } from './types';

/**
 * Why the kept account cannot play now, when the core could not confirm its sign-in (a locked
 * keyring): the account is then shown as kept, never as ready.
 */
export function accountProblemOf(snapshot: LauncherSnapshot | undefined): LauncherError | undefined {
  return snapshot?.account && snapshot.accountProblem ? snapshot.accountProblem : undefined;
}

/** The problem and what to do about it, as one line. */
export function problemText(problem: LauncherError): string {
  return problem.recommendation ? `${problem.message}. ${problem.recommendation}` : problem.message;
}
