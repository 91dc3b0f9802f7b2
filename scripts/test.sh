#!/usr/bin/env bash
# Installs what is missing, builds, runs every suite. The exit status is the verdict.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" -E '^x11_tests$' || status=1
# The X11 desktop against a private Xvfb of its own (needs no DISPLAY).
ctest --test-dir build --output-on-failure -R '^x11_tests$' || status=1
# The pages: their own unit tests, then the browser suite (chromium against build/zintra-relay and build/zintra).
node --test --test-concurrency=1 web/test/ tests/browser/ || status=1
if [ -x scripts/build-windows.sh ] && [ "${ZINTRA_SKIP_WINDOWS:-0}" != 1 ]; then
  { ./scripts/build-windows.sh && ./tests/wine/run.sh; } || status=1
fi
exit $status
