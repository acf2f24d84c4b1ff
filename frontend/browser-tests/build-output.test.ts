import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { runBuild } from './support/build';
import { listFiles } from './support/files';
import { distDir } from './support/paths';

const scratch = mkdtempSync(path.join(tmpdir(), 'kyv-dist-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

describe('build output', () => {
  const files = listFiles(distDir);
  const html = readFileSync(path.join(distDir, 'index.html'), 'utf8');

  it('holds the document, one main script, one stylesheet, six page chunks, small shared chunks and the fonts only', () => {
    expect(files).toContain('index.html');
    expect(files.every((file) => file === 'index.html' || /^assets\/[\w-]+-[\w-]{8}\.(js|css|woff2)$/.test(file))).toBe(true);
    expect(files.filter((file) => file.endsWith('.woff2')).map((file) => file.replace(/-[\w-]{8}\.woff2$/, ''))).toEqual([
      'assets/inter-cyrillic-wght-normal',
      'assets/inter-latin-wght-normal',
      'assets/jetbrains-mono-latin-700-normal',
    ]);
    expect(files.filter((file) => file.endsWith('.css'))).toHaveLength(1);
    for (const page of ['HomePage', 'InstallPage', 'ModsPage', 'AccountPage', 'LogsPage', 'SettingsPage']) {
      expect(files.filter((file) => file.startsWith(`assets/${page}-`))).toHaveLength(1);
    }
    expect(files.some((file) => /\.map$|manifest/i.test(file))).toBe(false);
  });

  it('the document names the main script and the stylesheet and has no inline script', () => {
    const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
    expect(scripts).toHaveLength(1);
    expect(scripts[0][2].trim()).toBe('');
    const main = /src="\/(assets\/index-[\w-]+\.js)"/.exec(scripts[0][1])?.[1];
    expect(main && files).toContain(main);
    const css = files.find((file) => file.endsWith('.css'))!;
    expect(html).toContain(`href="/${css}"`);
    expect(html).toContain('<style nonce="__KYV_STYLE_NONCE__">');
    expect(html).not.toMatch(/\son\w+=/);
  });

  it('no script evaluates code from text', () => {
    for (const file of files.filter((name) => name.endsWith('.js'))) {
      const source = readFileSync(path.join(distDir, file), 'utf8');
      expect(source, file).not.toMatch(/\beval\(|new Function\(/);
    }
  });

  it('two builds of the same sources are byte-identical', () => {
    const first = path.join(scratch, 'a');
    const second = path.join(scratch, 'b');
    runBuild(first);
    runBuild(second);
    const names = listFiles(first);
    expect(listFiles(second)).toEqual(names);
    for (const name of names) {
      expect(readFileSync(path.join(second, name)).equals(readFileSync(path.join(first, name))), name).toBe(true);
    }
    expect(names).toEqual(files);
  });
});
