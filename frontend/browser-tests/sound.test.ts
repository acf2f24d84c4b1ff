// The interface sounds' audio context in a real browser, pressed with a real pointer: it runs
// only while something can be heard and somebody is there to hear it, since a running context
// keeps the web process busy even when silent.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import type { TrackedPage } from './support/browser';
import { shellFor } from './support/pages';
import { coreSnapshot } from './support/snapshot';
import { useBrowserSuite } from './support/suite';
import type { Presentation } from '../src/store/launcherStore';

const suite = useBrowserSuite();

/**
 * Keeps every audio context the page makes on window.__kyvAudio, what the page asked of them on
 * window.__kyvAudioAsked and how many suspends were carried out on window.__kyvAudioRested,
 * before any page script runs.
 */
function recordAudioContexts() {
  const w = window as unknown as { __kyvAudio: AudioContext[]; __kyvAudioAsked: string[]; __kyvAudioRested: number };
  w.__kyvAudio = [];
  w.__kyvAudioAsked = [];
  w.__kyvAudioRested = 0;
  const Original = window.AudioContext;
  window.AudioContext = class extends Original {
    constructor(options?: AudioContextOptions) {
      super(options);
      w.__kyvAudio.push(this);
    }
    resume() {
      w.__kyvAudioAsked.push('resume');
      return super.resume();
    }
    suspend() {
      w.__kyvAudioAsked.push('suspend');
      // Only once this resolves has the rendering stopped: the state attribute and the clock
      // are updated apart, and on a loaded machine the clock can still move after the state
      // reads suspended.
      return super.suspend().then(() => {
        w.__kyvAudioRested += 1;
      });
    }
  };
}

/** Whether the page last asked for a suspend and every suspend it asked for has been carried out. */
function resting(page: Page): Promise<boolean> {
  return page.evaluate(() => {
    const w = window as unknown as { __kyvAudioAsked: string[]; __kyvAudioRested: number };
    const suspends = w.__kyvAudioAsked.filter((request) => request === 'suspend').length;
    return w.__kyvAudioAsked.at(-1) === 'suspend' && w.__kyvAudioRested === suspends;
  });
}

function asked(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __kyvAudioAsked: string[] }).__kyvAudioAsked);
}

/** How far the first context's clock has run: it moves only while the context runs. */
function clock(page: Page): Promise<number> {
  return page.evaluate(() => (window as unknown as { __kyvAudio: AudioContext[] }).__kyvAudio[0].currentTime);
}

function contextStates(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as unknown as { __kyvAudio: AudioContext[] }).__kyvAudio.map((context) => context.state));
}

/** What the shell's window tells the page when it is shown and focused, unfocused or hidden. */
function setWindow(page: Page, state: 'focused' | 'unfocused' | 'hidden'): Promise<void> {
  return page.evaluate((state) => {
    const focused = state === 'focused';
    const visibility = state === 'hidden' ? 'hidden' : 'visible';
    Object.defineProperty(document, 'hasFocus', { configurable: true, value: () => focused });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility });
    window.dispatchEvent(new Event(focused ? 'focus' : 'blur'));
    document.dispatchEvent(new Event('visibilitychange'));
  }, state);
}

/** The core's snapshot with these interface preferences among its settings. */
const withPresentation = (presentation: Partial<Presentation>) =>
  coreSnapshot({ settings: { ...coreSnapshot().settings, ...presentation } });

async function openWith(presentation: Partial<Presentation>): Promise<TrackedPage> {
  // The preferences are settings of the core, in the snapshot; the page keeps none of its own.
  const snapshot = withPresentation(presentation);
  const tracked = await suite.open('/', {
    shell: shellFor(snapshot, { answers: { save_settings: snapshot } }),
    ready: '.home-page',
    before: async (page) => {
      await page.route('**/event/truce', (route) => route.fulfill({ status: 404, body: '' }));
      await page.addInitScript(recordAudioContexts);
    },
  });
  return tracked;
}

/** An ordinary press of the pointer on a side-bar link, as a player's first click. */
async function pressLink(page: Page, path: string): Promise<void> {
  const box = (await page.locator(`nav a[href="${path}"]`).boundingBox())!;
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
}

describe('audio context', () => {
  it('a click is heard, then the context rests; the next blip wakes it and it rests again', async () => {
    const { page } = await openWith({});
    expect(await contextStates(page)).toEqual([]);
    await pressLink(page, '/install');
    await expect.poll(() => resting(page)).toBe(true);
    expect(await contextStates(page)).toEqual(['suspended']);
    // The press was heard: the context ran for it.
    const heard = await clock(page);
    expect(heard).toBeGreaterThan(0);
    await page.waitForTimeout(300);
    expect(await clock(page)).toBe(heard);

    const before = (await asked(page)).length;
    await page.mouse.move(5, 5);
    await pressLink(page, '/');
    await expect.poll(async () => (await asked(page)).slice(before)).toEqual(['resume', 'suspend']);
    await expect.poll(() => resting(page)).toBe(true);
    expect(await contextStates(page)).toEqual(['suspended']);
    expect(await clock(page)).toBeGreaterThan(heard);
  });

  it('with the hum on it runs while the window is watched, and rests when unfocused, hidden or with sounds off', async () => {
    const tracked = await openWith({ ambienceEnabled: true });
    const { page } = tracked;
    await pressLink(page, '/install');
    await expect.poll(() => contextStates(page)).toEqual(['running']);
    await setWindow(page, 'unfocused');
    await expect.poll(() => contextStates(page)).toEqual(['suspended']);
    await setWindow(page, 'focused');
    await expect.poll(() => contextStates(page)).toEqual(['running']);
    await setWindow(page, 'hidden');
    await expect.poll(() => contextStates(page)).toEqual(['suspended']);
    await setWindow(page, 'focused');
    await expect.poll(() => contextStates(page)).toEqual(['running']);

    // "Звуки интерфейса" turned off and saved, with the mouse.
    await pressLink(page, '/settings');
    await page.waitForSelector('.settings-grid');
    await page.locator('label.toggle-row', { hasText: 'Звуки интерфейса' }).locator('.switch').click();
    // The core stores it, and its snapshot brings it back.
    const silent = withPresentation({ ambienceEnabled: true, soundEnabled: false });
    await tracked.setShell({ answers: { save_settings: silent, refresh_snapshot: silent, check_server: silent } });
    await page.locator('.settings-actions .primary-button').click();
    await expect.poll(() => contextStates(page)).toEqual(['suspended']);
    await page.mouse.move(5, 5);
    await pressLink(page, '/');
    await page.waitForTimeout(300);
    expect(await contextStates(page)).toEqual(['suspended']);
  });

  // A first start with sounds off in settings.json: nothing a page kept from before decides.
  it('with sounds off a press makes no context at all', async () => {
    const { page } = await openWith({ soundEnabled: false, ambienceEnabled: true });
    await pressLink(page, '/install');
    await page.waitForSelector('.install-layout');
    expect(await contextStates(page)).toEqual([]);
  });
});
