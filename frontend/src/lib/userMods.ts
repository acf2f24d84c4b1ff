import type { ModEntry } from './types';

/** The source the core gives a jar the player put into the mods folder, which is no part of the pack. */
export const USER_MOD_SOURCE = 'Пользовательский файл';

export const isUserMod = (mod: ModEntry) => mod.source === USER_MOD_SOURCE;
