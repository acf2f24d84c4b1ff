import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';

/** Every file below dir, as sorted relative paths with "/" separators. */
export function listFiles(dir: string, prefix = ''): string[] {
  return readdirSync(dir)
    .flatMap((name) => {
      const full = path.join(dir, name);
      return statSync(full).isDirectory() ? listFiles(full, `${prefix}${name}/`) : [`${prefix}${name}`];
    })
    .sort();
}
