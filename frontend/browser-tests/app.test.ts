import { describe, expect, it, onTestFinished } from 'vitest';
import { launchBrowser, type TestBrowser, type TrackedPage } from './support/browser';
import { coreSnapshot } from './support/snapshot';
import { useBrowserSuite } from './support/suite';

const suite = useBrowserSuite();

/** Loads path and leaves every wait to the test: these tests watch the start-up itself. */
async function open(path = '/', options: Parameters<TestBrowser['newPage']>[0] = {}) {
  const tracked = await suite.newPage(options);
  await tracked.page.goto(suite.server.origin + path);
  return tracked;
}

function shellWith(snapshot = coreSnapshot(), extra: Record<string, unknown> = {}) {
  return {
    answers: {
      bootstrap: snapshot,
      refresh_snapshot: snapshot,
      check_server: snapshot,
      install_state: snapshot.install,
      ...extra,
    },
  };
}

/** True once the page of the given side-bar label is shown (the home page has no title block). */
function pageShown(label: string): boolean {
  if (label === 'Главная') return document.querySelector('.home-page') !== null;
  return document.querySelector('.page-title h1')?.textContent === label;
}

const navPaths = [
  ['/', 'Главная'],
  ['/install', 'Установка'],
  ['/mods', 'Модификации'],
  ['/account', 'Аккаунт'],
  ['/logs', 'Логи'],
  ['/settings', 'Настройки'],
] as const;

describe('start-up', () => {
  it('paints the splash, shows the boot screen while bootstrap runs, then the frame', async () => {
    // The page's time moves only when the test moves it (in a browser of its own: the clock
    // belongs to the whole browser context), and the splash's fade sends no transition-end
    // event: only its own timer can remove it.
    const own = await launchBrowser();
    onTestFinished(() => own.close());
    const { page } = await own.newPage({ shell: { ...shellWith(), delays: { bootstrap: 1500 } } });
    await page.clock.install({ time: 0 });
    await page.clock.pauseAt(1000);
    await page.addInitScript(() => {
      const times: { fade?: number; gone?: number } = {};
      (window as unknown as { __splash: typeof times }).__splash = times;
      document.addEventListener('DOMContentLoaded', () => {
        const boot = document.getElementById('boot')!;
        boot.style.transition = 'none';
        new MutationObserver(() => {
          if (boot.classList.contains('done')) times.fade ??= Date.now();
          if (!boot.isConnected) times.gone ??= Date.now();
        }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
      });
    });
    await page.goto(suite.server.origin + '/');
    await page.waitForSelector('.boot-screen');
    expect(await page.textContent('.boot-screen span')).toBe('Инициализация защищённого профиля');
    // The splash fades and is gone at most 600 ms after the fade begins.
    await page.clock.runFor(1000);
    const splash = await page.evaluate(() => (window as unknown as { __splash: { fade?: number; gone?: number } }).__splash);
    expect(splash.fade).toBeDefined();
    expect(splash.gone! - splash.fade!).toBeLessThanOrEqual(600);
    expect(await page.$('#boot')).toBeNull();
    expect(await page.$('.app-shell')).toBeNull();
    await page.clock.runFor(1000);
    await page.waitForSelector('.app-shell');
    expect(await page.$('.boot-screen')).toBeNull();
  });

  it('the splash starts visible and fades with the "done" class', async () => {
    const tracked = await suite.newPage({ shell: { ...shellWith(), delays: { bootstrap: 1000 } } });
    const { page } = tracked;
    await page.addInitScript(() => {
      const seen: string[] = [];
      (window as unknown as { __bootClasses: string[] }).__bootClasses = seen;
      // The splash rules come from the document's nonce'd style element.
      document.addEventListener('DOMContentLoaded', () => {
        seen.push(`position:${getComputedStyle(document.getElementById('boot')!).position}`);
      });
      new MutationObserver(() => {
        const boot = document.getElementById('boot');
        seen.push(boot ? `present:${boot.className}` : 'gone');
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
    });
    await page.goto(suite.server.origin + '/');
    await page.waitForSelector('#boot', { state: 'detached' });
    const seen = await page.evaluate(() => (window as unknown as { __bootClasses: string[] }).__bootClasses);
    expect(seen).toContain('position:fixed');
    expect(seen).toContain('present:done');
    expect(seen.at(-1)).toBe('gone');
  });

  it('calls bootstrap once and fills the frame from its snapshot', async () => {
    const tracked = await open('/', { shell: shellWith() });
    const { page } = tracked;
    await page.waitForSelector('.app-shell');
    expect(await page.textContent('.topbar strong')).toBe('Minecraft 1.21.1 / NeoForge 21.1.238');
    expect(await page.textContent('.sidebar-foot strong')).toBe('В СЕТИ');
    expect(await page.getAttribute('.status-dot', 'class')).toBe('status-dot online');
    expect(await page.textContent('.account-letter')).toBe('S');
    expect(await page.textContent('.account-text small')).toBe('KYV');
    expect(await page.textContent('.account-text strong')).toBe('steve_k');
    const bootstraps = (await tracked.calls()).filter((call) => call.cmd === 'bootstrap');
    expect(bootstraps.map(({ cmd, args }) => ({ cmd, args }))).toEqual([{ cmd: 'bootstrap', args: {} }]);
  });

  it('a guest with the server down shows the guest chip and "НЕДОСТУПЕН"', async () => {
    const snapshot = coreSnapshot({ account: null, server: { online: false, checkedAt: '2025-01-01T00:00:00+00:00' } });
    const { page } = await open('/', { shell: shellWith(snapshot) });
    await page.waitForSelector('.app-shell');
    expect(await page.textContent('.sidebar-foot strong')).toBe('НЕДОСТУПЕН');
    expect(await page.getAttribute('.status-dot', 'class')).toBe('status-dot');
    expect(await page.textContent('.account-letter')).toBe('?');
    expect(await page.textContent('.account-text small')).toBe('ГОСТЬ');
    expect(await page.textContent('.account-text strong')).toBe('Войти в аккаунт');
  });

  it('outside the shell the page runs on the preview snapshot', async () => {
    const { page } = await open('/', { shell: null });
    await page.waitForSelector('.app-shell');
    expect(await page.textContent('.topbar strong')).toBe('Minecraft 1.21.1 / NeoForge 21.1.238');
    expect(await page.textContent('.sidebar-foot strong')).toBe('НЕДОСТУПЕН');
    expect(await page.$('.error-notice')).toBeNull();
  });
});

describe('routes', () => {
  it('side-bar links switch pages, mark the active link and load each page module on first use', async () => {
    const { page } = await open('/', { shell: shellWith() });
    await page.waitForSelector('.home-page');
    const chunkRequests = () => suite.server.requests.filter((p) => /\/assets\/\w+Page-/.test(p));
    const before = chunkRequests().length;
    for (const [path, label] of [...navPaths.slice(1), navPaths[0]]) {
      await page.click(`nav[aria-label="Основная навигация"] a:has-text("${label}")`);
      await page.waitForURL(suite.server.origin + path);
      await page.waitForFunction(pageShown, label);
      const active = await page.$$eval('nav a.active', (links) => links.map((a) => a.getAttribute('href')));
      expect(active).toEqual([path]);
      expect(await page.$$eval('.page-motion', (nodes) => nodes.length)).toBe(1);
    }
    expect(chunkRequests().length - before).toBe(5);
  });

  it('a page path loaded directly shows that page; the account chip is active on /account', async () => {
    const { page } = await open('/account', { shell: shellWith() });
    await page.waitForFunction(() => document.querySelector('.page-title h1')?.textContent === 'Аккаунт');
    expect(await page.getAttribute('.account-chip', 'class')).toContain('active');
    expect(await page.$$eval('nav a.active', (links) => links.map((a) => a.getAttribute('href')))).toEqual(['/account']);
  });

  it('a link below a section keeps it active only for non-root links', async () => {
    const { page } = await open('/', { shell: shellWith() });
    await page.waitForSelector('.app-shell');
    expect(await page.$$eval('nav a.active', (links) => links.map((a) => a.getAttribute('href')))).toEqual(['/']);
  });

  it('an unknown path redirects to "/" and leaves no history entry of its own', async () => {
    const { page } = await open('/nowhere/at/all', { shell: shellWith() });
    await page.waitForURL(suite.server.origin + '/');
    await page.waitForSelector('.home-page');

    await page.click('nav a:has-text("Логи")');
    await page.waitForURL(suite.server.origin + '/logs');
    await page.evaluate(() => {
      history.pushState({}, '', '/missing');
      dispatchEvent(new PopStateEvent('popstate'));
    });
    await page.waitForURL(suite.server.origin + '/');
    await page.goBack();
    await page.waitForURL(suite.server.origin + '/logs');
  });
});

async function sampleOpacities(page: TrackedPage['page'], trigger: () => Promise<void>) {
  await page.evaluate(() => {
    const samples: number[] = [];
    (window as unknown as { __opacities: number[] }).__opacities = samples;
    const tick = () => {
      for (const node of document.querySelectorAll('.page-motion')) {
        samples.push(Number(getComputedStyle(node).opacity));
      }
      if (samples.length < 400) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  await trigger();
  await page.waitForTimeout(600);
  return page.evaluate(() => (window as unknown as { __opacities: number[] }).__opacities);
}

describe('motion', () => {
  it('pages fade between routes normally', async () => {
    const { page } = await open('/', { shell: shellWith() });
    await page.waitForSelector('.home-page');
    const samples = await sampleOpacities(page, () => page.click('nav a:has-text("Логи")'));
    expect(samples.some((opacity) => opacity < 0.9)).toBe(true);
  });

  it('reduced motion switches page transitions and CSS animations off', async () => {
    const { page } = await open('/', { shell: shellWith(), reducedMotion: true });
    await page.waitForSelector('.home-page');
    const samples = await sampleOpacities(page, () => page.click('nav a:has-text("Логи")'));
    expect(samples.length).toBeGreaterThan(0);
    expect(samples.every((opacity) => opacity === 1)).toBe(true);
    const duration = await page.evaluate(() => {
      const probe = document.createElement('div');
      probe.className = 'spin';
      document.body.append(probe);
      const value = getComputedStyle(probe).animationDuration;
      probe.remove();
      return value;
    });
    expect(parseFloat(duration)).toBeLessThan(0.001);
  });
});

describe('error notice', () => {
  const failure = {
    code: 'IO_ERROR',
    message: 'Не удалось прочитать <img src=x onerror="window.__pwned=1"> настройки',
    detail: '/home/player/settings.json: <b>EACCES</b>',
    recommendation: 'Проверьте права доступа.',
    retryable: true,
  };

  it('a failed bootstrap shows the empty frame and the error as text, with a details toggle', async () => {
    const { page } = await open('/', { shell: { failures: { bootstrap: failure } } });
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.topbar strong')).toBe('Minecraft  / NeoForge ');
    expect(await page.textContent('.sidebar-foot strong')).toBe('НЕДОСТУПЕН');
    expect(await page.textContent('.error-notice strong')).toBe(failure.message);
    expect(await page.textContent('.error-notice p')).toBe(failure.recommendation);
    expect(await page.$('.error-notice img')).toBeNull();
    expect(await page.$('.error-notice code')).toBeNull();

    await page.click('.error-notice button[aria-label="Подробности"]');
    expect(await page.textContent('.error-notice code')).toBe(failure.detail);
    expect(await page.$('.error-notice code b')).toBeNull();
    expect(await page.getAttribute('.error-notice button[aria-label="Подробности"] svg', 'class')).toContain('rotate');
    await page.click('.error-notice button[aria-label="Подробности"]');
    expect(await page.$('.error-notice code')).toBeNull();

    await page.click('.error-notice button[aria-label="Закрыть"]');
    expect(await page.$('.error-notice')).toBeNull();
    expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
  });

  it('a game that ended badly after its start is told once: the next poll does not bring it back, a later end does', async () => {
    const gameEnd = {
      endedAt: '2026-12-17T03:50:00.000Z',
      error: {
        code: 'GAME_EXITED',
        message: 'Minecraft завершился с ошибкой',
        detail: 'код завершения: 143',
        recommendation: 'Откройте раздел «Логи» — причина записана в конце файла.',
        retryable: false,
      },
    };
    // The clock belongs to the whole browser context: a browser of its own.
    const own = await launchBrowser();
    onTestFinished(() => own.close());
    const tracked = await suite.newPage({ shell: shellWith(coreSnapshot({ launchState: 'running' })) }, own);
    const { page } = tracked;
    await page.clock.install();
    await page.goto(suite.server.origin + '/');
    await page.waitForSelector('.launch-button');
    const polls = async () => (await tracked.calls()).filter((call) => call.cmd === 'refresh_snapshot').length;
    const poll = async () => {
      const before = await polls();
      await page.clock.runFor(15_000);
      await expect.poll(polls).toBeGreaterThan(before);
    };

    await tracked.setShell(shellWith(coreSnapshot({ gameEnd })));
    await poll();
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe('Minecraft завершился с ошибкой');
    expect(await page.textContent('.error-notice p')).toBe(gameEnd.error.recommendation);
    await page.click('.error-notice button[aria-label="Подробности"]');
    expect(await page.textContent('.error-notice code')).toBe('код завершения: 143');
    await page.click('.error-notice button[aria-label="Закрыть"]');

    await poll();
    await page.waitForTimeout(200);
    expect(await page.$('.error-notice')).toBeNull();

    await tracked.setShell(shellWith(coreSnapshot({ gameEnd: { ...gameEnd, endedAt: '2026-12-17T04:10:00.000Z' } })));
    await poll();
    await page.waitForSelector('.error-notice');
  });

  it('a shell refusal text shows as "Неизвестная ошибка"', async () => {
    const { page } = await open('/', { shell: { failures: { bootstrap: 'invalid args for command bootstrap' } } });
    await page.waitForSelector('.error-notice');
    expect(await page.textContent('.error-notice strong')).toBe('Неизвестная ошибка');
    expect(await page.textContent('.error-notice p')).toBe('Повторите операцию.');
    expect(await page.$('.error-notice button[aria-label="Подробности"]')).toBeNull();
  });
});

describe('content security policy', () => {
  it('every route runs without a policy violation and adds no style element', async () => {
    const tracked = await open('/', { shell: shellWith() });
    const { page } = tracked;
    await page.waitForSelector('.home-page');
    for (const [, label] of [...navPaths.slice(1), navPaths[0]]) {
      await page.click(`nav a:has-text("${label}")`);
      await page.waitForFunction(pageShown, label);
    }
    await page.mouse.click(5, 5);
    expect(await tracked.violations()).toEqual([]);
    expect(tracked.console.filter((line) => /Content Security Policy|Refused to/i.test(line))).toEqual([]);
    expect(tracked.console.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    const styles = await page.$$eval('style', (nodes) => nodes.map((node) => node.nonce ?? ''));
    expect(styles).toHaveLength(1);
    expect(styles[0]).not.toBe('');
    expect(styles[0]).not.toBe('__KYV_STYLE_NONCE__');
    expect(await page.evaluate(() => getComputedStyle(document.querySelector('.app-shell')!).display)).toBe('grid');
  });

  it('the bundled fonts load from the page itself: Inter for text, JetBrains Mono for the countdown', async () => {
    const tracked = await open('/', { shell: shellWith() });
    const { page } = tracked;
    await page.waitForSelector('.home-page');
    const loaded = await page.evaluate(async () => {
      await Promise.all([
        document.fonts.load('400 16px Inter', 'Кириллица Latin'),
        document.fonts.load('700 27px "JetBrains Mono"', '0123456789'),
      ]);
      return [...document.fonts].filter((face) => face.status === 'loaded').map((face) => `${face.family} ${face.unicodeRange.split(',')[0]}`);
    });
    expect(loaded.sort()).toEqual(['Inter U+0-FF', 'Inter U+301', 'JetBrains Mono U+0-FF']);
    expect(suite.server.requests.filter((p) => p.endsWith('.woff2')).length).toBeGreaterThanOrEqual(3);
    expect(await tracked.violations()).toEqual([]);
  });

  it('the policy is enforced: an inline script is refused and reported', async () => {
    const tracked = await open('/', { shell: shellWith() });
    const { page } = tracked;
    await page.waitForSelector('.app-shell');
    await page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.__inlineRan = true';
      document.body.append(script);
    });
    await page.waitForFunction(() => (window as unknown as { __cspViolations: string[] }).__cspViolations.length > 0);
    expect(await page.evaluate(() => (window as unknown as { __inlineRan?: boolean }).__inlineRan)).toBeUndefined();
    expect((await tracked.violations())[0]).toMatch(/^script-src/);
  });
});
