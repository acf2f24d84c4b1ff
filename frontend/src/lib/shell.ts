/*
 * The page's one contact with the native shell.
 *
 * The shell injects, at document start and into our own page only, one frozen object
 * `window.__KYV_SHELL__` of this shape (every method returns a Promise unless noted):
 *
 *   invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
 *       Runs one of the program's commands. `args` is always sent as an object ({} when
 *       the command takes none). Resolves with the command's JSON answer (null for
 *       commands without a result). Rejects with a LauncherError object
 *       {code, message, detail?, recommendation?, retryable} when the command fails,
 *       or with a plain string when the shell refuses the call (undecodable arguments,
 *       unknown facility).
 *   version(): Promise<string>
 *       The application version (the one written in package.json).
 *   openFileDialog(options: { title?: string;
 *                             filters?: { name: string; extensions: string[] }[] }): Promise<string | null>
 *       A single-file open dialog; resolves with the chosen path, or null when cancelled.
 *   confirm(message: string, options?: { title?: string; kind?: string }): Promise<boolean>
 *       A yes/no dialog; resolves with the player's answer.
 *   openUrl(url: string): Promise<void>
 *       Opens an https address in the system browser; rejects with a plain string when
 *       the address is outside the allowed hosts.
 *   onDrop(handler: (event: { type: 'enter' | 'over' | 'leave' | 'drop'; paths: string[] }) => void): () => void
 *       Synchronous. Subscribes to file drag-and-drop on the window; `paths` holds the
 *       dragged files' local paths (empty for 'leave'). Returns the unsubscribe function.
 *
 * The document (index.html) carries one inline <style nonce="__KYV_STYLE_NONCE__"> for the
 * start-up splash; the shell replaces that placeholder with a fresh nonce on every load
 * and names the same nonce in style-src. The page itself never adds <style> elements.
 *
 * Without the object (a plain browser, the development server) the page runs as a
 * preview: commands are answered by the preview in ./api.ts and the helpers below reject.
 */

export type DropEventType = 'enter' | 'over' | 'leave' | 'drop';

export interface DropEvent {
  type: DropEventType;
  paths: string[];
}

export interface FileDialogFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogOptions {
  title?: string;
  filters?: FileDialogFilter[];
}

export interface ConfirmOptions {
  title?: string;
  kind?: string;
}

export interface KyvShell {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  version(): Promise<string>;
  openFileDialog(options: FileDialogOptions): Promise<string | null>;
  confirm(message: string, options?: ConfirmOptions): Promise<boolean>;
  openUrl(url: string): Promise<void>;
  onDrop(handler: (event: DropEvent) => void): () => void;
}

declare global {
  interface Window {
    __KYV_SHELL__?: KyvShell;
  }
}

export const PREVIEW_UNAVAILABLE = 'Эта операция доступна только в desktop-приложении.';

function bridge(): KyvShell | undefined {
  return typeof window === 'undefined' ? undefined : window.__KYV_SHELL__;
}

/** True when the page runs inside the launcher's own window. */
export function isDesktopShell(): boolean {
  return bridge() != null;
}

function unavailable<T>(): Promise<T> {
  return Promise.reject(new Error(PREVIEW_UNAVAILABLE));
}

export function shellInvoke(cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const shell = bridge();
  return shell ? shell.invoke(cmd, args) : unavailable();
}

export function appVersion(): Promise<string> {
  const shell = bridge();
  return shell ? shell.version() : unavailable();
}

export function openFileDialog(options: FileDialogOptions): Promise<string | null> {
  const shell = bridge();
  return shell ? shell.openFileDialog(options) : unavailable();
}

export function confirmDialog(message: string, options?: ConfirmOptions): Promise<boolean> {
  const shell = bridge();
  return shell ? shell.confirm(message, options) : unavailable();
}

export function openUrl(url: string): Promise<void> {
  const shell = bridge();
  return shell ? shell.openUrl(url) : unavailable();
}

/** Listens to file drops on the window; in the preview nothing is ever dropped. */
export function onDrop(handler: (event: DropEvent) => void): () => void {
  const shell = bridge();
  return shell ? shell.onDrop(handler) : () => {};
}
