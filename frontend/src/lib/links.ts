import { MICROSOFT_WEB_HOST, SERVER_WEB_HOST, XBOX_WEB_HOST } from '../config';
import { openUrl } from './shell';

const OPENABLE_HOSTS = new Set([SERVER_WEB_HOST, MICROSOFT_WEB_HOST, XBOX_WEB_HOST]);

/**
 * True for an https address on one of the hosts the shell opens, on the standard port and
 * without a user name. Addresses come from the core or a remote reply, so the page checks
 * them before the opener sees them; the shell's own scope stays the real guard.
 */
export function isOpenableUrl(address: unknown): address is string {
  if (typeof address !== 'string') return false;
  // A browser and a URL parser may read blanks, controls and backslashes differently.
  if (/[\s\\\u0000-\u001f\u007f]/.test(address)) return false;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  return (
    url.protocol === 'https:' &&
    url.username === '' &&
    url.password === '' &&
    url.port === '' &&
    OPENABLE_HOSTS.has(url.hostname)
  );
}

/** Opens a checked address in the system browser; refuses any other. */
export function openCheckedUrl(address: unknown): Promise<void> {
  if (!isOpenableUrl(address)) return Promise.reject(new Error('address not allowed'));
  return openUrl(address);
}
