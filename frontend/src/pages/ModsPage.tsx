import { useEffect, useState } from 'react';
import { Lock, PackagePlus, Search, Trash2, TriangleAlert } from 'lucide-react';
import { launcherApi } from '../lib/api';
import { confirmDialog, onDrop, openFileDialog } from '../lib/shell';
import type { ModEntry } from '../lib/types';
import { useLauncherStore } from '../store/launcherStore';

export const USER_MOD_SOURCE = 'Пользовательский файл';

export type ModFilter = 'all' | 'required' | 'optional' | 'user' | 'disabled';

const FILTERS: readonly [ModFilter, string][] = [
  ['all', 'Все'],
  ['required', 'Системные'],
  ['optional', 'Отключаемые'],
  ['user', 'Свои'],
  ['disabled', 'Отключённые'],
];

const isUserMod = (mod: ModEntry) => mod.source === USER_MOD_SOURCE;

export function passesFilter(mod: ModEntry, filter: ModFilter): boolean {
  switch (filter) {
    case 'required':
      return mod.required && !mod.toggleable;
    case 'optional':
      return mod.toggleable && !isUserMod(mod);
    case 'user':
      return isUserMod(mod);
    case 'disabled':
      return !mod.enabled;
    default:
      return true;
  }
}

export function matchesSearch(mod: ModEntry, search: string): boolean {
  return `${mod.displayName} ${mod.id} ${mod.fileName}`.toLowerCase().includes(search.toLowerCase());
}

/** The first dropped path that names a jar, in any letter case. */
export function firstJar(paths: readonly string[]): string | undefined {
  return paths.find((path) => path.toLowerCase().endsWith('.jar'));
}

function addMod(path: string): void {
  void useLauncherStore.getState().run('add-mod', () => launcherApi.addMod(path));
}

async function pickJar(): Promise<void> {
  try {
    const path = await openFileDialog({ filters: [{ name: 'Minecraft mod', extensions: ['jar'] }] });
    if (path) addMod(path);
  } catch {
    // A dialog that cannot open adds nothing.
  }
}

async function deleteUserMod(mod: ModEntry): Promise<void> {
  let confirmed = false;
  try {
    confirmed = await confirmDialog(`Удалить пользовательский мод «${mod.displayName}»?`);
  } catch {
    return;
  }
  if (confirmed) void useLauncherStore.getState().run('delete-mod', () => launcherApi.deleteMod(mod.id));
}

/** Keys that stay unique when the core reports two mods with the same id. */
function rowKeys(mods: readonly ModEntry[]): string[] {
  const seen = new Map<string, number>();
  return mods.map((mod) => {
    const count = seen.get(mod.id) ?? 0;
    seen.set(mod.id, count + 1);
    return `${mod.id}\u0000${count}`;
  });
}

function ModRow({ mod, busy }: { mod: ModEntry; busy: boolean }) {
  const run = useLauncherStore((s) => s.run);
  const user = isUserMod(mod);
  return (
    <div className="mod-row">
      <div className="mod-identity">
        <span className="mod-cube" aria-hidden="true" />
        <strong>{mod.displayName}</strong>
        <small>{`${mod.id} · ${(mod.fileSize / 1024 / 1024).toFixed(1)} МБ · ${mod.source}`}</small>
        {mod.conflict ? (
          <em>
            <TriangleAlert size={12} />
            {mod.conflict}
          </em>
        ) : null}
      </div>
      <code>{mod.version}</code>
      <span className="side-tag">{mod.side}</span>
      <label className="switch">
        <input
          type="checkbox"
          checked={mod.enabled}
          disabled={!mod.installed || !mod.toggleable || busy}
          aria-label={mod.displayName}
          onChange={(event) => void run('toggle-mod', () => launcherApi.setModEnabled(mod.id, event.target.checked))}
        />
        <span />
      </label>
      {user ? (
        <button
          type="button"
          className="icon-button danger"
          aria-label={`Удалить ${mod.displayName}`}
          onClick={() => void deleteUserMod(mod)}
        >
          <Trash2 size={16} />
        </button>
      ) : mod.toggleable ? (
        <span />
      ) : (
        <Lock size={16} className="muted" />
      )}
    </div>
  );
}

export function ModsPage() {
  const snapshot = useLauncherStore((s) => s.snapshot);
  const activeOperation = useLauncherStore((s) => s.activeOperation);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<ModFilter>('all');
  const [dragging, setDragging] = useState(false);

  useEffect(
    () =>
      onDrop((event) => {
        if (event.type === 'over') setDragging(true);
        else if (event.type === 'leave') setDragging(false);
        else if (event.type === 'drop') {
          setDragging(false);
          const jar = firstJar(event.paths);
          if (jar) addMod(jar);
        }
      }),
    [],
  );

  if (!snapshot) return null;
  const busy = activeOperation !== undefined;
  const mods = snapshot.mods;
  const keys = rowKeys(mods);
  const listed = mods
    .map((mod, index) => ({ mod, key: keys[index] }))
    .filter(({ mod }) => passesFilter(mod, filter) && matchesSearch(mod, search));
  return (
    <div className={dragging ? 'standard-page mods-page is-dragging' : 'standard-page mods-page'}>
      <div className="page-title">
        <div>
          <span className="eyebrow">КОНТРОЛЬ СБОРКИ</span>
          <h1>Модификации</h1>
          <p>{`${mods.length} файлов · необязательные клиентские моды можно выключить без удаления`}</p>
        </div>
        <button type="button" className="primary-button" disabled={busy} onClick={() => void pickJar()}>
          <PackagePlus size={17} />
          Добавить .jar
        </button>
      </div>
      <div className="mods-toolbar panel">
        <div className="search-box">
          <Search size={15} />
          <input
            type="search"
            placeholder="Поиск по названию, id или файлу"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </div>
        <div className="segmented">
          {FILTERS.map(([value, label]) => (
            <button
              type="button"
              key={value}
              className={filter === value ? 'active' : undefined}
              onClick={() => setFilter(value)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      <div className="mods-list panel">
        <div className="mod-head">
          <span>МОДИФИКАЦИЯ</span>
          <span>ВЕРСИЯ</span>
          <span>СТОРОНА</span>
          <span>СОСТОЯНИЕ</span>
          <span />
        </div>
        {listed.map(({ mod, key }) => (
          <ModRow key={key} mod={mod} busy={busy} />
        ))}
        {listed.length === 0 ? (
          <div className="empty-state">
            <div className="empty-talma" aria-hidden="true">
              <i />
              <i />
              <i />
            </div>
            <strong>Ничего не найдено</strong>
            <span>Измените фильтр или добавьте локальный JAR.</span>
          </div>
        ) : null}
      </div>
      {dragging ? (
        <div className="drop-overlay">
          <PackagePlus size={38} />
          <span>Отпустите .jar для безопасной проверки</span>
        </div>
      ) : null}
    </div>
  );
}
