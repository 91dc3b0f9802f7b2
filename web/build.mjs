// Bundles the two pages into dist/: one module per page plus the static files.
// The pages share their head (pages/head.html), put in where each has the
// line "<!-- head.html -->".
import { build } from 'esbuild';
import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, 'dist');

rmSync(dist, { recursive: true, force: true });
mkdirSync(dist, { recursive: true });
cpSync(join(here, 'static'), dist, { recursive: true });

const head = readFileSync(join(here, 'pages/head.html'), 'utf8');
for (const page of ['index.html', 'help.html']) {
  const text = readFileSync(join(here, 'pages', page), 'utf8');
  const marker = '<!-- head.html -->\n';
  if (!text.includes(marker)) throw new Error(`pages/${page} has no "${marker.trim()}" line`);
  writeFileSync(join(dist, page), text.replace(marker, head));
}

await build({
  entryPoints: { viewer: join(here, 'src/viewer/main.js'), help: join(here, 'src/help/main.js') },
  outdir: dist,
  bundle: true,
  format: 'esm',
  target: ['chrome100', 'firefox110', 'safari16'],
  minify: true,
  sourcemap: false,
  legalComments: 'eof',
  logLevel: 'warning',
});
