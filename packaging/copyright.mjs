// Prints the machine-readable copyright paragraphs of what the page build puts into the program:
// every npm package with code in the page's scripts, and every package whose files (the fonts)
// the page carries, each with its copyright lines and its own licence text.
// Usage: node packaging/copyright.mjs <frontend folder>
// The page is built again in memory with its own configuration and a plugin that records the
// modules and files of the output, so only what ships is listed (not a dependency that the build
// leaves out, nor one that is only types).
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const frontend = path.resolve(process.argv[2] ?? 'frontend');
const require = createRequire(path.join(frontend, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);

const sources = new Set();
await build({
  root: frontend,
  configFile: path.join(frontend, 'vite.config.ts'),
  logLevel: 'silent',
  build: { write: false },
  plugins: [
    {
      name: 'kyv-shipped-sources',
      generateBundle(_options, bundle) {
        for (const output of Object.values(bundle)) {
          if (output.type === 'chunk') Object.keys(output.modules).forEach((id) => sources.add(id));
          else (output.originalFileNames ?? []).forEach((file) => sources.add(path.resolve(frontend, file)));
        }
      },
    },
  ],
});

// The package a module or file comes from: the folder after the last node_modules, or, for the
// build tool's own helpers ("\0vite/preload-helper.js", "\0rolldown/runtime.js"), the tool.
function packageOf(source) {
  if (source.startsWith('\0')) return source.slice(1).split('/')[0];
  const parts = source.split(path.sep);
  const at = parts.lastIndexOf('node_modules');
  if (at < 0) return null;
  return parts[at + 1].startsWith('@') ? `${parts[at + 1]}/${parts[at + 2]}` : parts[at + 1];
}

const names = new Set([...sources].map(packageOf).filter((name) => name !== null));
if (names.size === 0) throw new Error('the page build shipped no package: the build did not run as expected');

// Debian's names for the licences where they differ from SPDX's.
const debianNames = { MIT: 'Expat' };

function licenceFile(folder) {
  const file = readdirSync(folder).find((entry) => /^(licen[cs]e|copying)(\.md|\.txt)?$/i.test(entry));
  if (!file) throw new Error(`${folder} ships no licence file`);
  const text = readFileSync(path.join(folder, file), 'utf8');
  // A tool's licence file may go on to quote the licences of what the tool itself bundles; only
  // the tool's own code reaches the page.
  const own = text.split(/^#+\s*Licenses of bundled dependencies/im)[0];
  return own.replace(/\r\n?/g, '\n');
}

function copyrightLines(text, manifest) {
  const holders = [];
  for (const line of text.split('\n')) {
    // A notice, not the licence's own words about notices ("copyright notice", "Copyright Holder").
    if (!/^\s*copyright\s+(\(c\)|©|\d)/i.test(line)) continue;
    // A font's notice names each font file after the first holder: "… Inter-Italic.ttf: Copyright …".
    for (const part of line.split(/\s\S+\.[ot]tf:\s/)) {
      const holder = part.replace(/^\s*copyright\s*(\(c\)|©)?\s*/i, '').trim();
      if (holder && !holders.includes(holder)) holders.push(holder);
    }
  }
  if (holders.length === 0) {
    const author = typeof manifest.author === 'string' ? manifest.author : manifest.author?.name;
    if (!author) throw new Error(`${manifest.name} names no copyright holder`);
    holders.push(author);
  }
  return holders;
}

// A field's continuation lines: a space before each, " ." for an empty line.
function continuation(text) {
  const lines = text.replace(/\s+$/, '').replace(/^\s*\n/, '').split('\n');
  return lines.map((line) => (line.trim() === '' ? ' .' : ` ${line.replace(/\s+$/, '')}`)).join('\n');
}

const paragraphs = [...names].sort().map((name) => {
  const folder = path.join(frontend, 'node_modules', name);
  if (!existsSync(path.join(folder, 'package.json'))) throw new Error(`${name} is not installed in ${frontend}`);
  const manifest = JSON.parse(readFileSync(path.join(folder, 'package.json'), 'utf8'));
  const text = licenceFile(folder);
  const licence = debianNames[manifest.license] ?? manifest.license;
  if (!licence) throw new Error(`${name} names no licence`);
  const holders = copyrightLines(text, manifest);
  return [
    `Files: frontend/node_modules/${name}/*`,
    `Copyright: ${holders[0]}${holders.slice(1).map((holder) => `\n ${holder}`).join('')}`,
    `Comment: npm package ${name} ${manifest.version}, built into the page`,
    `License: ${licence}\n${continuation(text)}`,
  ].join('\n');
});
process.stdout.write(`${paragraphs.join('\n\n')}\n`);
