#!/usr/bin/env bash
# Node's test runner over test files, alike on Debian 12's Node.js 18 and on
# newer ones.
#   scripts/node-test.sh [--serial] PATH...
#     PATH: a test file, or a folder whose *.test.mjs / *.test.js files run
#     --serial: one file at a time (the browser suite: each file starts a
#               relay, a host and chromium)
# Node.js 18 has WebCrypto's global `crypto` only behind a flag, and no
# --test-concurrency; folders are expanded here because Node.js 21 and later
# read --test arguments as glob patterns.
set -euo pipefail
serial=0
if [ "${1:-}" = --serial ]; then serial=1; shift; fi
[ $# -gt 0 ] || { echo "usage: $0 [--serial] PATH..." >&2; exit 2; }
files=()
for p in "$@"; do
  if [ -d "$p" ]; then
    mapfile -t -O ${#files[@]} files < <(find "$p" -maxdepth 1 -type f \( -name '*.test.mjs' -o -name '*.test.js' \) | sort)
  else
    files+=("$p")
  fi
done
[ ${#files[@]} -gt 0 ] || { echo "node-test: no test files in $*" >&2; exit 1; }
# Through NODE_OPTIONS, so that the runner's child processes have it too.
# (Asked by version: `node -e` itself sees node:crypto as a global.)
if [ "$(node -p 'process.versions.node.split(".")[0]')" -lt 19 ]; then
  export NODE_OPTIONS="${NODE_OPTIONS:+$NODE_OPTIONS }--experimental-global-webcrypto"
fi
if [ "$serial" = 0 ]; then
  exec node --test "${files[@]}"
fi
if node --test-concurrency=1 -e '' 2>/dev/null; then
  exec node --test --test-concurrency=1 "${files[@]}"
fi
status=0
for f in "${files[@]}"; do
  node --test "$f" || status=1
done
exit $status
