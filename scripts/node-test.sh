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
flags=()
node -e 'if (!globalThis.crypto?.subtle) process.exit(1)' 2>/dev/null || flags+=(--experimental-global-webcrypto)
if [ "$serial" = 0 ]; then
  exec node "${flags[@]}" --test "${files[@]}"
fi
if node --test-concurrency=1 -e '' 2>/dev/null; then
  exec node "${flags[@]}" --test --test-concurrency=1 "${files[@]}"
fi
status=0
for f in "${files[@]}"; do
  node "${flags[@]}" --test "$f" || status=1
done
exit $status
