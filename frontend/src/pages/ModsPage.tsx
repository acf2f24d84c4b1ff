import { memo, useCallback, useEffect, useMemo, useRef, useState, type FocusEvent, type KeyboardEvent } from 'react';
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
import { Lock, PackagePlus, Search, Trash2, TriangleAlert } from 'lucide-react';
import { ProblemLine } from '../components/ProblemLine';
import { FilesLocked } from '../components/FilesLocked';
import { formatBytes } from '../components/transfer';
import { launcherApi } from '../lib/api';
import { gameRuns } from '../lib/gameRunning';
import { addedModText } from '../lib/results';
import { confirmDialog, onDrop, openFileDialog } from '../lib/shell';
import type { ModEntry } from '../lib/types';
import { isUserMod } from '../lib/userMods';
import { useLauncherStore } from '../store/launcherStore';

export type ModFilter = 'all' | 'required' | 'optional' | 'user' | 'disabled';

const FILTERS: readonly [ModFilter, string][] = [
  ['all', 'Все'],
  ['required', 'Системные'],
  ['optional', 'Отключаемые'],
  ['user', 'Свои'],
  ['disabled', 'Отключённые'],
];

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

/** What the search looks in, lower-cased: the name, the id and the file name. */
export function searchText(mod: ModEntry): string {
  return `${mod.displayName} ${mod.id} ${mod.fileName}`.toLowerCase();
}

// A jar's own texts may hold direction marks; inside these isolates they cannot turn the words
// around them (in the native confirmation dialog, where no markup exists).
const FSI = '\u2068';
const PDI = '\u2069';

/** The first dropped path that names a jar, in any letter case. */
export function firstJar(paths: readonly string[]): string | undefined {
  return paths.find((path) => path.toLowerCase().endsWith('.jar'));
}

function addMod(path: string): void {
  void useLauncherStore.getState().run('add-mod', () => launcherApi.addMod(path), addedModText);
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
    confirmed = await confirmDialog(`Удалить пользовательский мод «${FSI}${mod.displayName}${PDI}»?`);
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

function toggleMod(id: string, enabled: boolean): void {
  void useLauncherStore.getState().run('toggle-mod', () => launcherApi.setModEnabled(id, enabled));
}

interface ModRowProps {
  mod: ModEntry;
  busy: boolean;
  /** The game runs: nothing of the mod folders may change. */
  locked: boolean;
  index: number;
  start: number;
  measure: (node: Element | null) => void;
}

// Rows are memoised: a keystroke in the search re-renders only the rows that come into view.
const ModRow = memo(function ModRow({ mod, busy, locked, index, start, measure }: ModRowProps) {
  const user = isUserMod(mod);
  return (
    <div
      className="mod-row"
      data-index={index}
      ref={measure}
      style={{ transform: `translateY(${start}px)` }}
      tabIndex={-1}
      role="group"
      aria-label={mod.displayName}
    >
      <div className="mod-identity">
        <span className="mod-cube" aria-hidden="true" />
        <strong>
          <bdi>{mod.displayName}</bdi>
        </strong>
        <small>
          <bdi>{mod.id}</bdi>
          {` · ${formatBytes(mod.fileSize)} · `}
          <bdi>{mod.source}</bdi>
        </small>
        {mod.conflict ? (
          <em>
            <TriangleAlert size={12} />
            <bdi>{mod.conflict}</bdi>
          </em>
        ) : null}
      </div>
      <code title={mod.version}>{mod.version}</code>
      <span className="side-tag">
        <bdi>{mod.side}</bdi>
      </span>
      <label className="switch">
        {/* Locked while an operation runs without being disabled: a disabled control would drop the
            focus of the player who has just toggled it with the keyboard. */}
        <input
          type="checkbox"
          checked={mod.enabled}
          disabled={!mod.installed || !mod.toggleable}
          aria-disabled={busy || locked || undefined}
          aria-label={mod.displayName}
          onClick={(event) => {
            if (busy || locked) event.preventDefault();
          }}
          onChange={(event) => {
            if (!busy && !locked) toggleMod(mod.id, event.target.checked);
          }}
        />
        <span />
      </label>
      {user ? (
        <button
          type="button"
          className="icon-button danger"
          aria-label={`Удалить ${mod.displayName}`}
          aria-disabled={locked || undefined}
          onClick={() => {
            if (!locked) void deleteUserMod(mod);
          }}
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
});

// The sticky head above the rows, and a row's height before it is measured.
const HEAD_HEIGHT = 37;
const ROW_ESTIMATE = 61;

interface Listed {
  mod: ModEntry;
  key: string;
}

/** The row an event came from, by its place in the list, or -1 from the list itself. */
function rowIndexOf(target: EventTarget): number {
  const row = target instanceof Element ? target.closest<HTMLElement>('.mod-row') : null;
  return row ? Number(row.dataset.index) : -1;
}

// Only the rows in view are drawn, so Tab alone reaches only their controls: the arrow keys (and
// Home, End) move the keyboard from row to row through the whole list, scrolling each into view,
// and Tab then enters the row's own controls. The row holding the keyboard is always drawn, so
// scrolling never takes the focus away with it.
function ModList({
  listed,
  busy,
  locked,
  unreadable,
}: {
  listed: readonly Listed[];
  busy: boolean;
  locked: boolean;
  unreadable: boolean;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  const [keyboardRow, setKeyboardRow] = useState<string>();
  const focusWanted = useRef(false);
  const keyboardIndex = keyboardRow === undefined ? -1 : listed.findIndex(({ key }) => key === keyboardRow);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (keyboardIndex < 0 || indexes.includes(keyboardIndex)) return indexes;
      return [...indexes, keyboardIndex].sort((a, b) => a - b);
    },
    [keyboardIndex],
  );
  const virtualizer = useVirtualizer({
    count: listed.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_ESTIMATE,
    getItemKey: (index) => listed[index].key,
    scrollMargin: HEAD_HEIGHT,
    // The sticky head covers the list's top: a row scrolled into view goes below it.
    scrollPaddingStart: HEAD_HEIGHT,
    overscan: 6,
    rangeExtractor,
  });
  const measure = useCallback((node: Element | null) => virtualizer.measureElement(node), [virtualizer]);

  useEffect(() => {
    if (!focusWanted.current || keyboardIndex < 0) return;
    const row = scroller.current?.querySelector<HTMLElement>(`.mod-row[data-index="${keyboardIndex}"]`);
    if (!row) return;
    focusWanted.current = false;
    row.focus({ preventScroll: true });
  });

  const onKeyDown = (event: KeyboardEvent) => {
    if (listed.length === 0 || event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    const from = rowIndexOf(event.target);
    const firstInView = virtualizer.range?.startIndex ?? 0;
    let to: number;
    if (event.key === 'ArrowDown') to = from < 0 ? firstInView : from + 1;
    else if (event.key === 'ArrowUp') to = from < 0 ? firstInView : from - 1;
    else if (event.key === 'Home') to = 0;
    else if (event.key === 'End') to = listed.length - 1;
    else return;
    event.preventDefault();
    to = Math.min(Math.max(to, 0), listed.length - 1);
    focusWanted.current = true;
    setKeyboardRow(listed[to].key);
    virtualizer.scrollToIndex(to);
  };
  // A control reached by Tab makes its row the keyboard's row, so it stays drawn while it holds the focus.
  const onFocus = (event: FocusEvent) => {
    const index = rowIndexOf(event.target);
    if (index >= 0 && listed[index] && listed[index].key !== keyboardRow) setKeyboardRow(listed[index].key);
  };

  return (
    <div
      className="mods-list panel"
      ref={scroller}
      tabIndex={0}
      role="region"
      aria-label="Список модификаций"
      onKeyDown={onKeyDown}
      onFocus={onFocus}
    >
      <div className="mod-head">
        <span>МОДИФИКАЦИЯ</span>
        <span>ВЕРСИЯ</span>
        <span>СТОРОНА</span>
        <span>СОСТОЯНИЕ</span>
        <span />
      </div>
      {listed.length > 0 ? (
        <div className="mod-rows" style={{ height: virtualizer.getTotalSize() }}>
          {virtualizer.getVirtualItems().map((item) => (
            <ModRow
              key={item.key}
              mod={listed[item.index].mod}
              busy={busy}
              locked={locked}
              index={item.index}
              start={item.start - HEAD_HEIGHT}
              measure={measure}
            />
          ))}
        </div>
      ) : (
        <div className="empty-state">
          <div className="empty-talma" aria-hidden="true">
            <i />
            <i />
            <i />
          </div>
          {unreadable ? (
            <strong>Список модов не прочитан</strong>
          ) : (
            <>
              <strong>Ничего не найдено</strong>
              <span>Измените фильтр или добавьте локальный JAR.</span>
            </>
          )}
        </div>
      )}
    </div>
  );
}

export function ModsPage() {
  const snapshot = useLauncherStore((s) => s.snapshot);
  const activeOperation = useLauncherStore((s) => s.activeOperation);
  const added = useLauncherStore((s) => (s.lastResult?.operation === 'add-mod' ? s.lastResult.text : undefined));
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
          if (jar && !gameRuns(useLauncherStore.getState().snapshot)) addMod(jar);
        }
      }),
    [],
  );

  const mods = snapshot?.mods;
  // The search's own texts, lower-cased once per snapshot rather than once per keystroke.
  const indexed = useMemo(() => {
    if (!mods) return [];
    const keys = rowKeys(mods);
    return mods.map((mod, index) => ({
      mod,
      key: keys[index],
      text: searchText(mod),
    }));
  }, [mods]);
  const query = search.toLowerCase();
  const listed = useMemo(
    () => indexed.filter(({ mod, text }) => passesFilter(mod, filter) && text.includes(query)),
    [indexed, filter, query],
  );

  if (!snapshot || !mods) return null;
  const busy = activeOperation !== undefined;
  const locked = gameRuns(snapshot);
  // An empty list may be one the core could not read: then it says why, never "0 files".
  const unreadable = snapshot.modsProblem ?? undefined;
  // No jar is added while the installed pack cannot be told (its names may be the pack's), nor
  // into folders that cannot be read.
  const addLocked = busy || locked || Boolean(snapshot.packUnknown) || Boolean(unreadable);
  return (
    <div className={dragging ? 'standard-page mods-page is-dragging' : 'standard-page mods-page'}>
      <div className="page-title">
        <div>
          <span className="eyebrow">КОНТРОЛЬ СБОРКИ</span>
          <h1>Модификации</h1>
          <p>
            {unreadable
              ? unreadable.message
              : `${mods.length} файлов · необязательные клиентские моды можно выключить без удаления`}
          </p>
          {/* Always in the page, so the jar just added is announced. */}
          <p className="mods-result live-line" role="status">
            {added ? <bdi>{added}</bdi> : null}
          </p>
          {locked ? <FilesLocked /> : null}
        </div>
        {/* Locked while an operation runs, not disabled: the keyboard's focus stays on it while the
            jar it picked is added. */}
        <button
          type="button"
          className="primary-button"
          aria-disabled={addLocked || undefined}
          onClick={() => {
            if (!addLocked) void pickJar();
          }}
        >
          <PackagePlus size={17} />
          Добавить .jar
        </button>
      </div>
      <div className="mods-toolbar panel">
        <div className="search-box">
          <Search size={15} aria-hidden="true" />
          <input
            type="search"
            aria-label="Поиск модификаций"
            placeholder="Поиск по названию, id или файлу"
            value={search}
            onChange={(event) => setSearch(event.target.value)}
          />
        </div>
        <div className="segmented" role="group" aria-label="Фильтр модификаций">
          {FILTERS.map(([value, label]) => (
            <button
              type="button"
              key={value}
              className={filter === value ? 'active' : undefined}
              aria-pressed={filter === value}
              onClick={() => setFilter(value)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      {unreadable || snapshot.packUnknown ? (
        <div className="mods-notices">
          {unreadable ? <ProblemLine problem={unreadable} className="mods-unreadable" detail /> : null}
          {snapshot.packUnknown ? (
            // Which jars are the pack's cannot be told: none is switched or deleted until the server answers.
            <ProblemLine problem={snapshot.packUnknown} className="pack-unknown" detail />
          ) : null}
        </div>
      ) : null}
      <ModList listed={listed} busy={busy} locked={locked} unreadable={unreadable !== undefined} />
      {dragging ? (
        <div className="drop-overlay">
          <PackagePlus size={38} />
          <span>Отпустите .jar для безопасной проверки</span>
        </div>
      ) : null}
    </div>
  );
}
