import { createHash, randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { SERVER_WEB_ORIGIN } from '../../src/config';
import { listFiles } from './files';
import { distDir } from './paths';

export const NONCE_PLACEHOLDER = '__KYV_STYLE_NONCE__';

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
};

export function scriptHash(bytes: Buffer): string {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

/**
 * The policy the shell sends with the document (src/shell/content_policy.cpp), with this load's
 * nonce. The page reaches the core through a script message handler, never a request, so
 * connect-src names only the server's web origin.
 */
export function policyFor(scriptHashes: string[], nonce: string): string {
  return [
    "default-src 'self'",
    `img-src 'self' ${SERVER_WEB_ORIGIN} data:`,
    `style-src 'self' 'unsafe-inline' 'nonce-${nonce}'`,
    `script-src 'self' ${scriptHashes.join(' ')}`,
    `connect-src ${SERVER_WEB_ORIGIN}`,
    "font-src 'self' data:",
    "object-src 'none'",
    "frame-ancestors 'none'",
    "base-uri 'self'",
  ].join('; ');
}

export interface PageServer {
  origin: string;
  /** Paths requested so far, in order. */
  requests: string[];
  close(): Promise<void>;
}

/**
 * Serves dist/ the way the shell serves its embedded files: exact paths, the
 * document for anything else, the policy header and a fresh style nonce per load.
 */
export async function startPageServer(root = distDir): Promise<PageServer> {
  const files = new Map(listFiles(root).map((rel) => [`/${rel}`, readFileSync(path.join(root, rel))]));
  const hashes = [...files].filter(([rel]) => rel.endsWith('.js')).map(([, bytes]) => scriptHash(bytes));
  const requests: string[] = [];
  const server: Server = createServer((req, res) => {
    const pathname = decodeURIComponent(new URL(req.url ?? '/', 'http://localhost').pathname);
    requests.push(pathname);
    const found = files.has(pathname) ? pathname : '/index.html';
    const headers: Record<string, string> = {
      'Content-Type': CONTENT_TYPES[path.extname(found)] ?? 'application/octet-stream',
      'Cache-Control': 'no-store',
    };
    let body = files.get(found)!;
    if (found === '/index.html') {
      const nonce = randomBytes(16).toString('base64');
      body = Buffer.from(body.toString('utf8').replaceAll(NONCE_PLACEHOLDER, nonce));
      headers['Content-Security-Policy'] = policyFor(hashes, nonce);
    }
    res.writeHead(200, headers);
    res.end(body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    close: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}
