import { create } from 'zustand';
import { launcherApi, normalizeError } from '../lib/api';
import type { DiagnosticsExport, LauncherError, LauncherSnapshot } from '../lib/types';

export type OperationName =
  | 'install'
  | 'update'
  | 'verify'
  | 'launch'
  | 'login'
  | 'register'
  | 'logout'
  | 'add-mod'
  | 'toggle-mod'
  | 'delete-mod'
  | 'diagnostics'
  | 'settings'
  | 'reset-settings';

/** The interface preferences of the page: settings the core keeps in settings.json like the others. */
export interface Presentation {
  soundEnabled: boolean;
  soundVolume: number;
  ambienceEnabled: boolean;
  motion: string;
  sceneQuality: string;
}

export const defaultPresentation: Presentation = {
  soundEnabled: true,
  soundVolume: 0.35,
  ambienceEnabled: false,
  motion: 'system',
  sceneQuality: 'high',
};

/**
 * The preferences in effect: the launcher's settings as the last snapshot carries them, so they
 * follow a save that succeeded and a reset, and nothing else (a refused save leaves them). Before
 * the first snapshot nothing is known of the player's wishes, and nothing is heard.
 */
export function presentationOf(snapshot: LauncherSnapshot | undefined): Presentation {
  if (!snapshot) return { ...defaultPresentation, soundEnabled: false };
  const { soundEnabled, soundVolume, ambienceEnabled, motion, sceneQuality } = snapshot.settings;
  return { soundEnabled, soundVolume, ambienceEnabled, motion, sceneQuality };
}

/** What an operation that ended well did, in the player's words. */
export interface OperationResult {
  operation: OperationName;
  text: string;
}

export interface LauncherStore {
  loading: boolean;
  snapshot?: LauncherSnapshot;
  error?: LauncherError;
  activeOperation?: OperationName;
  /** The last diagnostics archive written in this session (not kept across starts). */
  lastArchive?: DiagnosticsExport;
  /**
   * The last operation's outcome, kept here rather than in the page that started it: the player may
   * have left that page, or started the work elsewhere. Cleared when the next operation starts.
   */
  lastResult?: OperationResult;
  bootstrap(): Promise<void>;
  refresh(): Promise<void>;
  checkServer(): Promise<void>;
  refreshInstall(): Promise<void>;
  /** `describe` turns the work's answer into the outcome kept as `lastResult`. */
  run<T>(name: OperationName, work: () => Promise<T>, describe?: (answer: T) => string): Promise<boolean>;
  setError(error?: LauncherError): void;
  setLastArchive(archive?: DiagnosticsExport): void;
}

// The operations on the game folder, whose outcome Home and Install show.
const GAME_FOLDER_OPERATIONS: ReadonlySet<OperationName> = new Set(['install', 'update', 'verify', 'launch']);

/** The last outcome when it is one of an operation on the game folder. */
export function gameFolderResult(result: OperationResult | undefined): OperationResult | undefined {
  return result && GAME_FOLDER_OPERATIONS.has(result.operation) ? result : undefined;
}

// How many operations have ended in this page. A read asked before an operation ended and
// answered after it carries the launcher as it was before the end (an operation still running, its
// progress, its cancel): the read the end makes itself has the newer truth.
let operationsEnded = 0;

export const useLauncherStore = create<LauncherStore>()(
    (set, get) => ({
      loading: true,
      snapshot: undefined,
      error: undefined,
      activeOperation: undefined,

      async bootstrap() {
        set({ loading: true, error: undefined });
        try {
          const snapshot = await launcherApi.bootstrap();
          set({ snapshot, loading: false });
        } catch (error) {
          set({ error: normalizeError(error), loading: false });
        }
      },

      async refresh() {
        const asked = operationsEnded;
        try {
          const snapshot = await launcherApi.refresh();
          if (asked === operationsEnded) set({ snapshot });
        } catch (error) {
          set({ error: normalizeError(error) });
        }
      },

      async checkServer() {
        const asked = operationsEnded;
        try {
          const snapshot = await launcherApi.checkServer();
          const held = get().snapshot;
          // From before an operation's end only the server's status is news.
          if (asked === operationsEnded || !held) set({ snapshot });
          else set({ snapshot: { ...held, server: snapshot.server } });
        } catch (error) {
          set({ error: normalizeError(error) });
        }
      },

      async refreshInstall() {
        const asked = operationsEnded;
        try {
          const install = await launcherApi.installState();
          const snapshot = get().snapshot;
          if (snapshot && asked === operationsEnded) set({ snapshot: { ...snapshot, install } });
        } catch (error) {
          set({ error: normalizeError(error) });
        }
      },

      async run(name, work, describe) {
        set({ activeOperation: name, error: undefined, lastResult: undefined });
        let failure: LauncherError | undefined;
        let result: OperationResult | undefined;
        try {
          const answer = await work();
          if (describe) result = { operation: name, text: describe(answer) };
        } catch (error) {
          failure = normalizeError(error);
          set({ error: failure });
        }
        operationsEnded += 1;
        // Succeeded, failed or cancelled, the launcher is read again at once: the page must not go
        // on showing an operation that has ended. After a failure the error shown stays the
        // operation's; and when the whole snapshot cannot be read, the small install state still is.
        if (!failure) {
          await get().refresh();
        } else {
          try {
            set({ snapshot: await launcherApi.refresh() });
          } catch {
            await get().refreshInstall();
            set({ error: failure });
          }
        }
        // The outcome shows as the operation ends, with the launcher as the end left it.
        set({ activeOperation: undefined, lastResult: result });
        return failure === undefined;
      },

      setError(error) {
        set({ error });
      },

      setLastArchive(lastArchive) {
        set({ lastArchive });
      },
    }),
);

/** One preference in effect, followed as the snapshot changes. */
export function usePresentation<K extends keyof Presentation>(key: K): Presentation[K] {
  return useLauncherStore((state) => presentationOf(state.snapshot)[key]);
}
