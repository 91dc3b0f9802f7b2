#!/usr/bin/env bash
# Installs what is missing, builds, runs every suite. The exit status is the verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" || status=1
if [ -x scripts/build-windows.sh ] && [ "${ZINTRA_SKIP_WINDOWS:-0}" != 1 ]; then
  { ./scripts/build-windows.sh && ./tests/wine/run.sh; } || status=1
fi
exit $status
