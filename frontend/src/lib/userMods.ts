import type { ModEntry } from './types';

/**
 * A jar the player put into the mod folders, no part of the pack: told by the origin the core's
 * scan gives it, never by its source text, which a pack's manifest may give as well.
 */
export const isUserMod = (mod: ModEntry) => mod.origin === 'player';
