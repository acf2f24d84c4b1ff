import type { ModEntry, VerifyReport } from './types';

/** What the last file check found, in the player's words. */
export function verifyResultText(report: VerifyReport | null | undefined): string {
  // The check installed the server's newer pack: that is what happened, not a file restored.
  if (typeof report?.packUpdatedTo === 'string') return `Сборка обновлена до ${report.packUpdatedTo}`;
  const restored = report?.restoredFiles;
  if (typeof restored !== 'number' || !Number.isFinite(restored)) return 'Проверка завершена';
  return restored > 0 ? `Восстановлено файлов: ${restored}` : 'Все файлы в порядке';
}

/** The jar the player added, by the name the list shows it under. */
export function addedModText(mod: ModEntry | null | undefined): string {
  const name = typeof mod?.displayName === 'string' && mod.displayName ? mod.displayName : mod?.fileName;
  return typeof name === 'string' && name ? `Мод добавлен: ${name}` : 'Мод добавлен';
}
