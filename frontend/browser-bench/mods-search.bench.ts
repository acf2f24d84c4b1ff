// Script time per search keystroke on the mods page in Chromium: 2,000 mods against 50 in the
// same run. Chrome's own counter of script time (Performance.getMetrics, ScriptDuration) is read
// around each key, up to the second frame after it, when the list shows the result.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { makeMod, shellFor } from '../browser-tests/support/pages';
import { coreSnapshot } from '../browser-tests/support/snapshot';
import { useBrowserSuite } from '../browser-tests/support/suite';

const suite = useBrowserSuite();

const KEYS = [...'create', ...Array<string>(6).fill('Backspace'), ...'mod 1', ...Array<string>(5).fill('Backspace')];
const TARGET_MS = 16;

function mods(count: number) {
  const names = ['Create', 'Iris', 'Sodium', 'Jade', 'Farmers Delight', 'Twilight Forest', 'Mekanism', 'Botania'];
  return Array.from({ length: count }, (_, index) =>
    makeMod({
      id: `mod${index}`,
      displayName: `${names[index % names.length]} ${index}`,
      fileName: `mod${index}-1.0.${index}.jar`,
      required: index % 4 === 0,
      toggleable: index % 4 !== 0,
      conflict: index % 50 === 0 ? `Дубликат: mod${index}` : null,
    }),
  );
}

async function keystrokes(page: Page): Promise<number[]> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const scriptSeconds = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((metric) => metric.name === 'ScriptDuration')!.value;
  await page.focus('.search-box input');
  const times: number[] = [];
  for (const key of KEYS) {
    const before = await scriptSeconds();
    await page.keyboard.press(key === ' ' ? 'Space' : key);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    times.push(((await scriptSeconds()) - before) * 1000);
  }
  return times;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

describe('mods search', () => {
  it('script time per keystroke, 2,000 mods against 50', async () => {
    const rows: Record<number, number[]> = {};
    for (const count of [50, 2000]) {
      const { page } = await suite.open('/mods', { shell: shellFor(coreSnapshot({ mods: mods(count) })), ready: '.mod-row' });
      await keystrokes(page); // warm-up: the first keys compile the code they run
      rows[count] = await keystrokes(page);
    }
    const line = (count: number) =>
      `${String(count).padStart(5)} mods: median ${median(rows[count]).toFixed(1)} ms, max ${Math.max(...rows[count]).toFixed(1)} ms`;
    console.log(
      [
        `script time per keystroke (${KEYS.length} keys)`,
        line(50),
        line(2000),
        `2,000 / 50 (medians): ${(median(rows[2000]) / median(rows[50])).toFixed(2)}; target: max with 2,000 mods <= ${TARGET_MS} ms`,
      ].join('\n'),
    );
    expect(rows[2000].length).toBe(KEYS.length);
  }, 300_000);
});
