import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const frontendDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const distDir = path.join(frontendDir, 'dist');
export const viteBin = path.join(frontendDir, 'node_modules', 'vite', 'bin', 'vite.js');
