import type { Page } from 'playwright-core';

/** A part of the page as the screen shows it: rows of RGBA bytes. */
export interface Pixels {
  width: number;
  height: number;
  data: number[];
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Takes a screenshot of `clip` and decodes it in the page (the browser reads its own PNG). */
export async function pixels(page: Page, clip: Box): Promise<Pixels> {
  const png = await page.screenshot({ clip });
  return page.evaluate(async (base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    const bitmap = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const context = canvas.getContext('2d')!;
    context.drawImage(bitmap, 0, 0);
    const { data } = context.getImageData(0, 0, bitmap.width, bitmap.height);
    return { width: bitmap.width, height: bitmap.height, data: Array.from(data) };
  }, png.toString('base64'));
}

/** The box of the first element `selector` finds, grown by `margin` on every side. */
export async function boxOf(page: Page, selector: string, margin = 0): Promise<Box> {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`${selector} is not shown`);
  return {
    x: Math.max(0, Math.floor(box.x - margin)),
    y: Math.max(0, Math.floor(box.y - margin)),
    width: Math.ceil(box.width + 2 * margin),
    height: Math.ceil(box.height + 2 * margin),
  };
}

/** WCAG relative luminance of the pixel at byte offset `at`. */
export function luminance(data: number[], at: number): number {
  const channel = (value: number) => {
    const c = value / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(data[at]) + 0.7152 * channel(data[at + 1]) + 0.0722 * channel(data[at + 2]);
}

/** WCAG contrast ratio of two luminances. */
export function contrast(a: number, b: number): number {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

/** Adds a rule through the style sheets' own interface, which the page's policy does not govern. */
export function addRule(page: Page, rule: string): Promise<void> {
  return page.evaluate((rule) => {
    const sheet = [...document.styleSheets].find((candidate) => candidate.href?.includes('/assets/'))!;
    sheet.insertRule(rule, sheet.cssRules.length);
  }, rule);
}
