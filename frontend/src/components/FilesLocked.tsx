import { Lock } from 'lucide-react';
import { GAME_RUNNING_TEXT } from '../lib/gameRunning';

/** Says why the controls that change the game's files are locked: the game runs. */
export function FilesLocked() {
  return (
    <p className="files-locked" role="status">
      <Lock size={13} aria-hidden="true" />
      {GAME_RUNNING_TEXT}
    </p>
  );
}
