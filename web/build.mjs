// Bundles the two pages into dist/: one module per page plus the static files.
import { build } from 'esbuild';
import { cpSync, mkdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const dist = join(here, 'dist');

rmSync(dist, { recursive: true, force: true });
mkdirSync(dist, { recursive: true });
cpSync(join(here, 'static'), dist, { recursive: true });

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
