import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { HOSTILE, loadPage, makeMod, markupFree, shellFor, type OpenOptions } from './support/pages';
import { coreSnapshot } from './support/snapshot';
import { useBrowserSuite } from './support/suite';
import type { ModEntry } from '../src/lib/types';

const suite = useBrowserSuite();

const USER = 'Пользовательский файл';

const mods: ModEntry[] = [
  makeMod({ id: 'neoforge-core', displayName: 'Core Lib', required: true, toggleable: false, side: 'both' }),
  makeMod({ id: 'create', displayName: 'Create', required: true, toggleable: true, fileSize: 1_572_864 }),
  makeMod({ id: 'jei', displayName: 'Just Enough Items', side: 'client', enabled: false, fileName: 'jei-19.jar', fileSize: 52_736 }),
  makeMod({ id: 'shaders', displayName: 'Iris', side: 'client', installed: false }),
  makeMod({ id: 'mine', displayName: 'My Map', source: USER, origin: 'player', fileName: 'MyMap-1.0.jar', enabled: false }),
  makeMod({ id: 'mine', displayName: 'My Map (copy)', source: USER, origin: 'player', conflict: 'Дубликат: mine' }),
];

function open(snapshot = coreSnapshot({ mods }), options: OpenOptions = {}) {
  return suite.open('/mods', { shell: shellFor(snapshot), ready: '.mods-page', ...options });
}

async function rows(page: Page) {
  return page.$$eval('.mod-row', (nodes) =>
    nodes.map((row) => {
      const input = row.querySelector<HTMLInputElement>('.switch input')!;
      const last = row.lastElementChild!;
      const tail = last.matches('button')
        ? `delete "${last.getAttribute('aria-label')}"`
        : last.matches('svg')
          ? 'lock'
          : '-';
      return `${row.querySelector('strong')!.textContent} | ${input.checked ? 'on' : 'off'}${input.disabled ? ' locked' : ''} | ${tail}`;
    }),
  );
}

describe('mods page', () => {
  it('lists every mod with its facts; duplicates of one id both show', async () => {
    const { page } = await open();
    expect(await page.textContent('.page-title p')).toBe(
      '6 файлов · необязательные клиентские моды можно выключить без удаления',
    );
    expect(await rows(page)).toEqual([
      'Core Lib | on locked | lock',
      'Create | on | -',
      'Just Enough Items | off | -',
      'Iris | on locked | -',
      'My Map | off | delete "Удалить My Map"',
      'My Map (copy) | on | delete "Удалить My Map (copy)"',
    ]);
    const create = page.locator('.mod-row', { hasText: 'Create' });
    expect(await create.locator('small').textContent()).toBe('create · 1.5 МБ · Сборка KYV TALMA');
    // Below a megabyte, in kilobytes rather than "0.1 МБ".
    expect(await page.locator('.mod-row', { hasText: 'Just Enough Items' }).locator('small').textContent()).toBe(
      'jei · 52 КБ · Сборка KYV TALMA',
    );
    expect(await create.locator('code').textContent()).toBe('6.0.4');
    expect(await create.locator('.side-tag').textContent()).toBe('both');
    expect(await page.locator('.mod-row', { hasText: 'My Map (copy)' }).locator('em').textContent()).toBe('Дубликат: mine');
    expect(await page.$('.empty-state')).toBeNull();
  });

  it.each([
    { filter: 'Все', listed: ['Core Lib', 'Create', 'Just Enough Items', 'Iris', 'My Map', 'My Map (copy)'] },
    { filter: 'Системные', listed: ['Core Lib'] },
    { filter: 'Отключаемые', listed: ['Create', 'Just Enough Items', 'Iris'] },
    { filter: 'Свои', listed: ['My Map', 'My Map (copy)'] },
    { filter: 'Отключённые', listed: ['Just Enough Items', 'My Map'] },
  ])('filter "$filter"', async ({ filter, listed }) => {
    const { page } = await open();
    await page.click(`.segmented button:has-text("${filter}")`);
    expect(await page.$$eval('.segmented button.active', (b) => b.map((n) => n.textContent))).toEqual([filter]);
    expect(await page.$$eval('.mod-row strong', (n) => n.map((s) => s.textContent))).toEqual(listed);
  });

  it.each([
    { search: 'MYMAP', filter: 'Все', listed: ['My Map'] },
    { search: 'jei-19', filter: 'Все', listed: ['Just Enough Items'] },
    { search: 'core', filter: 'Все', listed: ['Core Lib'] },
    { search: 'my map', filter: 'Отключённые', listed: ['My Map'] },
    { search: 'nothing-like-this', filter: 'Все', listed: [] },
  ])('search "$search" under "$filter"', async ({ search, filter, listed }) => {
    const { page } = await open();
    await page.click(`.segmented button:has-text("${filter}")`);
    await page.fill('.search-box input', search);
    expect(await page.$$eval('.mod-row strong', (n) => n.map((s) => s.textContent))).toEqual(listed);
    expect(Boolean(await page.$('.empty-state'))).toBe(listed.length === 0);
  });

  it('an empty list shows 0 files and the empty state', async () => {
    const { page } = await open(coreSnapshot({ mods: [] }));
    expect(await page.textContent('.page-title p')).toBe(
      '0 файлов · необязательные клиентские моды можно выключить без удаления',
    );
    expect(await page.$$eval('.empty-state > *', (n) => n.map((s) => s.textContent))).toEqual([
      '',
      'Ничего не найдено',
      'Измените фильтр или добавьте локальный JAR.',
    ]);
  });

  it('folders that cannot be read say so, not 0 files, and take no jar', async () => {
    const modsProblem = {
      code: 'MOD_FOLDER_UNUSABLE',
      message: 'Папка модов недоступна',
      recommendation: 'Подключите диск или удалите ссылку, затем повторите.',
      retryable: true,
    };
    const { page } = await open(coreSnapshot({ mods: [], modsProblem }));
    expect(await page.textContent('.page-title p')).toBe('Папка модов недоступна');
    expect(await page.textContent('.mods-unreadable')).toBe(
      'Папка модов недоступна. Подключите диск или удалите ссылку, затем повторите.',
    );
    expect(await page.textContent('.empty-state strong')).toBe('Список модов не прочитан');
    expect(await page.getAttribute('.page-title .primary-button', 'aria-disabled')).toBe('true');
  });

  it('while the installed pack is unknown its jars are listed, none switchable or deletable', async () => {
    const packUnknown = {
      code: 'PACK_UNKNOWN',
      message: 'Установленная сборка будет проверена, когда ответит сервер',
      retryable: true,
    };
    const jar = makeMod({ id: 'kept', displayName: 'Kept', required: false, toggleable: false, origin: 'unknown' });
    const { page } = await open(coreSnapshot({ mods: [jar], packUnknown }));
    expect(await page.textContent('.pack-unknown')).toBe(packUnknown.message);
    expect(await page.$$('.mod-row .icon-button.danger')).toHaveLength(0);
    expect(await page.isDisabled('.mod-row input[type=checkbox]')).toBe(true);
    expect(await page.getAttribute('.page-title .primary-button', 'aria-disabled')).toBe('true');
  });

  it("the player's own jar is told by its origin, not by the source text a pack mod may give too", async () => {
    const labelled = makeMod({ id: 'labelled', displayName: 'Labelled', source: USER, origin: 'pack' });
    const own = makeMod({ id: 'own', displayName: 'Own', source: USER, origin: 'player' });
    const { page } = await open(coreSnapshot({ mods: [labelled, own] }));
    expect(await rows(page)).toEqual(['Labelled | on | -', 'Own | on | delete "Удалить Own"']);
    expect(await page.locator('.mod-row', { hasText: 'Labelled' }).locator('small').textContent()).toBe(
      `labelled · 1.0 МБ · ${USER}`,
    );
    for (const [filter, listed] of [
      ['Отключаемые', ['Labelled']],
      ['Свои', ['Own']],
    ] as const) {
      await page.click(`.segmented button:has-text("${filter}")`);
      expect(await page.$$eval('.mod-row strong', (n) => n.map((s) => s.textContent))).toEqual(listed);
    }
  });

  it('core texts render as text only', async () => {
    const hostile = makeMod({ id: HOSTILE, displayName: HOSTILE, version: HOSTILE, source: HOSTILE, conflict: HOSTILE });
    const { page } = await open(coreSnapshot({ mods: [hostile] }));
    expect(await page.textContent('.mod-row strong')).toBe(HOSTILE);
    expect(await markupFree(page)).toBe(true);
  });

  it('a switch sends the new state; a refusal shows the error and the old state', async () => {
    const snapshot = coreSnapshot({ mods });
    const refusal = { code: 'MOD_REQUIRED_BY', message: 'Мод нужен другому моду', retryable: false };
    const tracked = await open(snapshot, { shell: shellFor(snapshot, { answers: { set_mod_enabled: [] } }) });
    const { page } = tracked;
    await page.click('.mod-row:has-text("Just Enough Items") .switch input');
    await expect.poll(async () => (await tracked.calls()).slice(1).map(({ cmd, args }) => ({ cmd, args }))).toEqual([
      { cmd: 'set_mod_enabled', args: { id: 'jei', enabled: true } },
      { cmd: 'refresh_snapshot', args: {} },
    ]);
    await tracked.setShell({ failures: { set_mod_enabled: refusal } });
    await page.click('.mod-row:has-text("Create") .switch input');
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe('Мод нужен другому моду');
    expect(await page.isChecked('.mod-row:has-text("Create") .switch input')).toBe(true);
  });

  it.each([
    { width: 1920, height: 1080, whole: true },
    { width: 1000, height: 650, whole: false },
  ])('at $width×$height a long version is shown whole where the row has room for it', async ({ width, height, whole }) => {
    const version = '1.7.20-alpha+1.21.1';
    const snapshot = coreSnapshot({ mods: [makeMod({ id: 'sodiumextras', displayName: 'Sodium Extras', version })] });
    const tracked = await suite.newPage({ shell: shellFor(snapshot) });
    await tracked.page.setViewportSize({ width, height });
    await loadPage(tracked, suite.server, '/mods', { ready: '.mod-row' });
    const shown = await tracked.page.$eval('.mod-row code', (code) => ({
      text: code.textContent,
      cut: code.scrollWidth > code.clientWidth,
      width: code.getBoundingClientRect().width,
    }));
    expect(shown.text).toBe(version);
    // At the smallest window the column keeps its narrowest width, and the title shows the whole.
    if (whole) expect(shown.cut).toBe(false);
    else expect(shown.width).toBeGreaterThanOrEqual(110);
  });

  it('while an operation runs the switches and the add button are locked, delete stays usable', async () => {
    const snapshot = coreSnapshot({ mods });
    const tracked = await open(snapshot, {
      shell: shellFor(snapshot, { answers: { set_mod_enabled: [] }, delays: { set_mod_enabled: 60_000 } }),
    });
    const { page } = tracked;
    await page.click('.mod-row:has-text("Just Enough Items") .switch input');
    await page.waitForFunction(() => document.querySelector('.page-title .primary-button')!.getAttribute('aria-disabled') === 'true');
    // Locked, not disabled (a disabled switch would drop the focus): said so, dimmed, and a press changes nothing.
    expect(
      await page.$$eval('.switch input', (inputs) =>
        inputs.every((i) => (i as HTMLInputElement).disabled || i.getAttribute('aria-disabled') === 'true'),
      ),
    ).toBe(true);
    const create = '.mod-row:has-text("Create") .switch input';
    await expect.poll(() => page.$eval(create, (input) => getComputedStyle(input.nextElementSibling!).opacity)).toBe('0.35');
    await page.click(create, { force: true });
    await page.waitForTimeout(200);
    expect(await page.isChecked(create)).toBe(true);
    expect((await tracked.calls()).filter((call) => call.cmd === 'set_mod_enabled')).toHaveLength(1);
    expect(await page.isEnabled('.mod-row:has-text("My Map") .icon-button')).toBe(true);
    // The add button, locked, opens no dialog.
    await page.click('.page-title .primary-button', { force: true });
    await page.waitForTimeout(200);
    expect((await tracked.shellCalls()).map((call) => call.fn)).not.toContain('openFileDialog');
  });

  it('while the game runs nothing can change the mod folders, and the page says why', async () => {
    const snapshot = coreSnapshot({ mods, launchState: 'running' });
    const tracked = await open(snapshot, {
      shell: shellFor(snapshot, {
        confirm: true,
        fileDialog: '/tmp/extra.jar',
        answers: { set_mod_enabled: [], add_user_mod: mods[4], delete_user_mod: [] },
      }),
    });
    const { page } = tracked;
    expect(await page.textContent('.page-title .files-locked')).toBe('Игра запущена: закройте игру, чтобы изменить файлы');
    const locked = (selector: string) =>
      page.$$eval(selector, (nodes) =>
        nodes.every((n) => (n as HTMLInputElement).disabled || n.getAttribute('aria-disabled') === 'true'),
      );
    expect(await locked('.switch input')).toBe(true);
    expect(await locked('.mod-row .icon-button')).toBe(true);
    expect(await locked('.page-title .primary-button')).toBe(true);
    // Presses, a drop and a pick change nothing and open nothing.
    await page.click('.mod-row:has-text("Create") .switch input', { force: true });
    await page.click('.mod-row:has-text("My Map (copy)") .icon-button', { force: true });
    await page.click('.page-title .primary-button', { force: true });
    await tracked.drop('drop', ['/tmp/Big.jar']);
    await page.waitForTimeout(300);
    expect(await page.isChecked('.mod-row:has-text("Create") .switch input')).toBe(true);
    expect((await tracked.calls()).map((call) => call.cmd).filter((cmd) => cmd !== 'bootstrap')).toEqual([]);
    expect((await tracked.shellCalls()).map((call) => call.fn).filter((fn) => fn !== 'onDrop')).toEqual([]);
  });

  it.each([
    { name: 'confirmed', confirm: true, deleted: true },
    { name: 'declined', confirm: false, deleted: false },
    { name: 'dialog failed', confirm: 'fail' as const, deleted: false },
  ])('delete $name', async ({ confirm, deleted }) => {
    const snapshot = coreSnapshot({ mods });
    const tracked = await open(snapshot, { shell: shellFor(snapshot, { confirm, answers: { delete_user_mod: [] } }) });
    const { page } = tracked;
    await page.click('.mod-row:has-text("My Map (copy)") .icon-button');
    await expect.poll(async () => (await tracked.shellCalls()).filter((call) => call.fn === 'confirm')).toEqual([
      { fn: 'confirm', args: ['Удалить пользовательский мод «\u2068My Map (copy)\u2069»?', null] },
    ]);
    await page.waitForTimeout(300);
    const commands = (await tracked.calls()).slice(1).map(({ cmd, args }) => ({ cmd, args }));
    expect(commands).toEqual(deleted ? [{ cmd: 'delete_user_mod', args: { id: 'mine' } }, { cmd: 'refresh_snapshot', args: {} }] : []);
    expect(await page.$('.error-notice')).toBeNull();
  });

  it.each([
    { name: 'a picked jar is added', dialog: '/home/p/Downloads/extra.jar', added: '/home/p/Downloads/extra.jar' },
    { name: 'a cancelled dialog adds nothing', dialog: null, added: null },
    { name: 'a failed dialog adds nothing, silently', dialog: 'fail', added: null },
  ])('file dialog: $name', async ({ dialog, added }) => {
    const snapshot = coreSnapshot({ mods });
    const tracked = await open(snapshot, { shell: shellFor(snapshot, { fileDialog: dialog, answers: { add_user_mod: mods[4] } }) });
    const { page } = tracked;
    await page.click('button:has-text("Добавить .jar")');
    await expect.poll(async () => (await tracked.shellCalls()).filter((call) => call.fn === 'openFileDialog')).toEqual([
      { fn: 'openFileDialog', args: [{ filters: [{ name: 'Minecraft mod', extensions: ['jar'] }] }] },
    ]);
    await page.waitForTimeout(300);
    const adds = (await tracked.calls()).filter((call) => call.cmd === 'add_user_mod').map((call) => call.args);
    expect(adds).toEqual(added ? [{ path: added }] : []);
    expect(await page.$('.error-notice')).toBeNull();
  });

  it('drag and drop: the overlay follows the drag, the first jar of a drop is added even during an operation', async () => {
    const snapshot = coreSnapshot({ mods });
    const tracked = await open(snapshot, {
      shell: shellFor(snapshot, { answers: { add_user_mod: mods[4], set_mod_enabled: [] }, delays: { set_mod_enabled: 60_000 } }),
    });
    const { page } = tracked;
    await tracked.drop('enter', ['/tmp/a.zip']);
    expect(await page.$('.drop-overlay')).toBeNull();
    await tracked.drop('over', ['/tmp/a.zip']);
    await page.waitForSelector('.drop-overlay');
    expect(await page.textContent('.drop-overlay')).toBe('Отпустите .jar для безопасной проверки');
    expect(await page.getAttribute('.mods-page', 'class')).toBe('standard-page mods-page is-dragging');
    await tracked.drop('leave');
    await page.waitForSelector('.drop-overlay', { state: 'detached' });

    // An operation runs, and a drop of a zip and two jars adds the first jar (capital extension).
    await page.click('.mod-row:has-text("Just Enough Items") .switch input');
    await tracked.drop('over', ['/tmp/a.zip']);
    await tracked.drop('drop', ['/tmp/pack.zip', '/tmp/Big.JAR', '/tmp/other.jar']);
    await page.waitForSelector('.drop-overlay', { state: 'detached' });
    await expect.poll(async () => (await tracked.calls()).filter((c) => c.cmd === 'add_user_mod').map((c) => c.args)).toEqual([
      { path: '/tmp/Big.JAR' },
    ]);

    await tracked.drop('drop', ['/tmp/notes.txt']);
    await page.waitForTimeout(200);
    expect((await tracked.calls()).filter((c) => c.cmd === 'add_user_mod')).toHaveLength(1);
  });

  it('leaving the page removes its drop listener', async () => {
    const tracked = await open();
    const { page } = tracked;
    await page.click('nav a:has-text("Логи")');
    await page.waitForSelector('.logs-page');
    const calls = (await tracked.shellCalls()).map((call) => call.fn);
    expect(calls.filter((fn) => fn === 'onDrop')).toHaveLength(1);
    expect(calls.filter((fn) => fn === 'offDrop')).toHaveLength(1);
    await tracked.drop('drop', ['/tmp/late.jar']);
    await page.waitForTimeout(200);
    expect((await tracked.calls()).filter((c) => c.cmd === 'add_user_mod')).toEqual([]);
  });
});
