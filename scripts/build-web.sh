#!/usr/bin/env bash
# Builds the viewer and helper pages into web/dist (npm ci, then esbuild).
# Node modules are installed only when the lock file changed since the last run.
set -euo pipefail
cd "$(dirname "$0")/../web"
# Debian 12's own Node.js (18) is the oldest supported: the versions in
# package.json are chosen to run on it (@noble/curves 1.9 rather than 2, which
# needs Node.js 20.19; playwright-core 1.61, the last for Node.js 18).
major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$major" -lt 18 ]; then
  echo "build-web: Node.js $(node --version) is too old; the pages need Node.js 18 or newer" >&2
  exit 1
fi
stamp=node_modules/.zintra-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
node build.mjs
