// JSON shapes of the core's records as the commands answer them.

export interface LauncherError {
  code: string;
  message: string;
  detail?: string | null;
  recommendation?: string | null;
  retryable: boolean;
}

export interface EndpointConfig {
  mojangVersionManifest: string;
  mojangResourcesBase: string;
  neoForgeMavenBase: string;
  adoptiumApiBase: string;
  microsoftDeviceCode: string;
  microsoftToken: string;
  xboxUserAuthenticate: string;
  xstsAuthorize: string;
  minecraftLogin: string;
  minecraftProfile: string;
}

export interface UiConfig {
  defaultSceneQuality: string;
  defaultMotion: string;
  maxSceneFps: number;
}

export interface AppConfig {
  profileName: string;
  minecraftVersion: string;
  loader: string;
  loaderVersion: string;
  loaderInstallerSha256?: string | null;
  serverAddress: string;
  manifestUrl?: string | null;
  newsUrl?: string | null;
  siteUrl: string;
  discordUrl?: string | null;
  registrationUrl: string;
  authApiUrl: string;
  javaMajorVersion: number;
  microsoftClientId?: string | null;
  updateChannel: string;
  endpoints: EndpointConfig;
  ui: UiConfig;
}

export type LaunchState = 'running' | 'verify' | 'launching' | 'install' | 'repair' | 'update' | 'ready';

export interface ServerStatus {
  online: boolean;
  latencyMs?: number | null;
  playersOnline?: number | null;
  playersMax?: number | null;
  version?: string | null;
  motd?: string | null;
  checkedAt: string;
}

export interface ModpackSummary {
  packName: string;
  packVersion: string;
  minecraftVersion: string;
  loaderVersion: string;
  installedMods: number;
  totalMods: number;
  updateAvailable: boolean;
  changeLog: string[];
}

export type ModSide = 'client' | 'server' | 'both';

/**
 * Whose jar a row of the mod list stands for: the pack's, one the player brought, or not known
 * while the installed pack itself is unknown (such a row can be neither switched nor deleted).
 */
export type ModOrigin = 'pack' | 'player' | 'unknown';

export interface ModEntry {
  id: string;
  displayName: string;
  version: string;
  fileName: string;
  downloadUrl: string | null;
  sha256: string | null;
  fileSize: number;
  required: boolean;
  toggleable: boolean;
  enabled: boolean;
  defaultEnabled: boolean;
  excludePlatforms: string[];
  side: ModSide;
  dependencies: string[];
  source: string;
  license: string;
  installed: boolean;
  compatible: boolean | null;
  conflict: string | null;
  /** Set by the core's scan alone; `source` is only shown, and a pack may give any text there. */
  origin: ModOrigin;
}

export interface JavaInstallation {
  path: string;
  version: string;
  major: number;
  architecture: string;
  compatible: boolean;
}

export interface AccountSummary {
  provider: string;
  username: string;
  uuid: string;
  avatarUrl?: string | null;
  expiresAt?: string | null;
  authenticated: boolean;
}

export interface InstallState {
  stage: string;
  currentFile?: string | null;
  completedBytes: number;
  totalBytes: number;
  speedBytesPerSecond: number;
  etaSeconds?: number | null;
  active: boolean;
  cancellable: boolean;
}

export interface UserSettings {
  gameDirectory: string;
  javaPath?: string | null;
  minMemoryMb: number;
  maxMemoryMb: number;
  jvmArguments: string[];
  fullscreen: boolean;
  width: number;
  height: number;
  autoConnect: boolean;
  soundEnabled: boolean;
  soundVolume: number;
  ambienceEnabled: boolean;
  motion: string;
  sceneQuality: string;
  parallelDownloads: number;
  autoUpdate: boolean;
  transparentLeaves: boolean;
  voiceChatIndicator: boolean;
  voiceInputDevice?: string | null;
}

/** How a game ended badly after its start: when the launcher noticed, and what to tell (GAME_EXITED). */
export interface GameEnd {
  endedAt: string;
  error: LauncherError;
}

export interface LauncherSnapshot {
  config: AppConfig;
  launchState: LaunchState;
  server: ServerStatus;
  modpack: ModpackSummary;
  mods: ModEntry[];
  java: JavaInstallation[];
  account?: AccountSummary | null;
  /** Why the credential store could not confirm the account's sign-in (a locked keyring). */
  accountProblem?: LauncherError | null;
  /**
   * The server published a pack the launcher refused (MANIFEST_REFUSED, why in its detail): the
   * pack shown is the installed one and no update is offered.
   */
  serverPackRefusal?: LauncherError | null;
  /**
   * The installed pack cannot be told (its record damaged or missing beside installed jars) and the
   * server's manifest was not read (PACK_UNKNOWN, why in its detail): nothing is installed,
   * repaired, switched or deleted until the server answers.
   */
  packUnknown?: LauncherError | null;
  /**
   * Why the mod folders cannot be listed (MOD_FOLDER_UNUSABLE): `mods` is then empty for that
   * reason, not because the folders hold no jar.
   */
  modsProblem?: LauncherError | null;
  /** This launcher's last game ended badly after its start; kept until the next launch. */
  gameEnd?: GameEnd | null;
  install: InstallState;
  settings: UserSettings;
  /** Start-up could not use settings.json as it was (SETTINGS_RESET, where the old file lies in the detail). */
  settingsReset?: LauncherError | null;
  instancePath: string;
  latestLogs: string[];
}

export interface MicrosoftLoginStart {
  userCode: string;
  verificationUri: string;
  expiresIn: number;
  interval: number;
}

/**
 * What a file check did: how many files it restored (0: everything was in order), and the version
 * of the server's pack it installed on the way, when it did.
 */
export interface VerifyReport {
  restoredFiles: number;
  packUpdatedTo?: string;
}

export interface DiagnosticsExport {
  path: string;
  size: number;
}
