import { vi } from 'vitest';
import type { KyvShell } from '../lib/shell';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

/**
 * Installs a stand-in for the native bridge. Handlers answer by command name; a
 * handler that throws makes the call reject with what it threw.
 */
export function installFakeShell(handlers: Record<string, CommandHandler> = {}) {
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
    const handler = handlers[cmd];
    if (!handler) throw `command ${cmd} not allowed`;
    return handler(args);
  });
  const shell: KyvShell = {
    invoke,
    version: vi.fn(async () => '0.3.5'),
    openFileDialog: vi.fn(async () => null),
    confirm: vi.fn(async () => false),
    openUrl: vi.fn(async () => {}),
    onDrop: vi.fn(() => () => {}),
  };
  window.__KYV_SHELL__ = shell;
  return { shell, invoke, handlers };
}

export function removeFakeShell(): void {
  delete window.__KYV_SHELL__;
}
