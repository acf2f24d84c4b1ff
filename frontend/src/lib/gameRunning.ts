import type { LauncherSnapshot } from './types';

/** Why the commands that change the game's files are locked: the running game has them open. */
export const GAME_RUNNING_TEXT = 'Игра запущена: закройте игру, чтобы изменить файлы';

/** A game runs, this launcher's or one it found running in the game folder. */
export function gameRuns(snapshot: LauncherSnapshot | undefined): boolean {
  return snapshot?.launchState === 'running';
}
