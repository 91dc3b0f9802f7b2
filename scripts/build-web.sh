#!/usr/bin/env bash
# Builds the viewer and helper pages into web/dist (npm ci, then esbuild).
# Node modules are installed only when the lock file changed since the last run.
set -euo pipefail
cd "$(dirname "$0")/../web"
stamp=node_modules/.zintra-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
node build.mjs
