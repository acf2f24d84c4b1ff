import { previewSnapshot } from './preview';
import { isDesktopShell, PREVIEW_UNAVAILABLE, shellInvoke } from './shell';
import type {
  AccountSummary,
  DiagnosticsExport,
  InstallState,
  LauncherError,
  LauncherSnapshot,
  MicrosoftLoginStart,
  ModEntry,
  UserSettings,
  VerifyReport,
} from './types';

const PREVIEW_SNAPSHOT_COMMANDS = new Set([
  'bootstrap',
  'refresh_snapshot',
  'check_server',
  'save_settings',
  'reset_settings',
]);

function previewAnswer(cmd: string): Promise<unknown> {
  if (PREVIEW_SNAPSHOT_COMMANDS.has(cmd)) return Promise.resolve(structuredClone(previewSnapshot));
  if (cmd === 'install_state') return Promise.resolve(structuredClone(previewSnapshot.install));
  return Promise.reject(new Error(PREVIEW_UNAVAILABLE));
}

/**
 * Calls one of the core's commands. Arguments are never logged: passwords pass here.
 */
export function invokeCommand<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const answer = isDesktopShell() ? shellInvoke(cmd, args) : previewAnswer(cmd);
  return answer as Promise<T>;
}

const emptyToNull = (value: string | null | undefined): string | null => (value ? value : null);

export const launcherApi = {
  bootstrap: () => invokeCommand<LauncherSnapshot>('bootstrap'),
  refresh: () => invokeCommand<LauncherSnapshot>('refresh_snapshot'),
  installState: () => invokeCommand<InstallState>('install_state'),
  checkServer: () => invokeCommand<LauncherSnapshot>('check_server'),
  install: () => invokeCommand<null>('install_profile'),
  cancelInstall: () => invokeCommand<null>('cancel_install'),
  verify: () => invokeCommand<VerifyReport | null>('verify_profile'),
  update: () => invokeCommand<null>('update_modpack'),
  launch: () => invokeCommand<null>('launch_game'),
  stopGame: () => invokeCommand<null>('stop_game'),
  addMod: (path: string) => invokeCommand<ModEntry>('add_user_mod', { path }),
  setModEnabled: (id: string, enabled: boolean) =>
    invokeCommand<ModEntry[]>('set_mod_enabled', { id, enabled }),
  deleteMod: (id: string) => invokeCommand<ModEntry[]>('delete_user_mod', { id }),
  saveSettings: (settings: UserSettings) => invokeCommand<LauncherSnapshot>('save_settings', { settings }),
  registerKyv: (username: string, password: string, passwordConfirmation: string, email?: string | null) =>
    invokeCommand<AccountSummary>('register_kyv', {
      username,
      password,
      passwordConfirmation,
      email: emptyToNull(email),
    }),
  loginKyv: (username: string, password: string, otp?: string | null) =>
    invokeCommand<AccountSummary>('login_kyv', { username, password, otp: emptyToNull(otp) }),
  logout: () => invokeCommand<null>('logout_account'),
  beginMicrosoftLogin: () => invokeCommand<MicrosoftLoginStart>('begin_microsoft_login'),
  pollMicrosoftLogin: () => invokeCommand<AccountSummary>('poll_microsoft_login'),
  exportDiagnostics: () => invokeCommand<DiagnosticsExport>('export_diagnostics'),
  openLogs: () => invokeCommand<null>('open_logs'),
  resetSettings: () => invokeCommand<LauncherSnapshot>('reset_settings'),
};

export type LauncherApi = typeof launcherApi;

/**
 * A LauncherError as is; anything else (a shell refusal text, a thrown Error) as UNEXPECTED.
 * Code and message must be texts: they are rendered, and a non-text child would
 * take the whole page down.
 */
export function normalizeError(error: unknown): LauncherError {
  if (
    typeof error === 'object' &&
    error !== null &&
    typeof (error as LauncherError).code === 'string' &&
    typeof (error as LauncherError).message === 'string'
  ) {
    return error as LauncherError;
  }
  return {
    code: 'UNEXPECTED',
    message: error instanceof Error ? error.message : 'Неизвестная ошибка',
    // Such an error never carries details, so the advice does not point to them.
    recommendation: 'Повторите операцию.',
    retryable: true,
  };
}
