import { launcherApi } from '../lib/api';
import { verifyResultText } from '../lib/results';
import { useLauncherStore } from './launcherStore';

/** The file check, from whichever page: its outcome is kept in the store for every page to show. */
export function checkFiles(): Promise<boolean> {
  return useLauncherStore.getState().run('verify', launcherApi.verify, verifyResultText);
}
