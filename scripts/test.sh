#!/usr/bin/env bash
# Installs what is missing, builds, runs every suite. The exit status is the verdict.
#   ZINTRA_ASAN=1            the whole native suite under AddressSanitizer + UBSan (default: libraries, host core, relay)
#   ZINTRA_TSAN=1            the whole native suite under ThreadSanitizer (default: host core, relay shared state)
#   ZINTRA_SKIP_SANITIZE=1   skips the sanitized runs
#   ZINTRA_SKIP_FUZZ_SMOKE=1 skips replaying the fuzz targets' seed corpora
#   ZINTRA_SKIP_SOAK=1       skips the short relay soak
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
status=0
ctest --test-dir build --output-on-failure -j"$(nproc)" -E '^x11_tests$' || status=1
# The X11 desktop against a private Xvfb of its own (needs no DISPLAY).
ctest --test-dir build --output-on-failure -R '^x11_tests$' || status=1
# A short soak of the relay: rooms whose hosts and viewers come and go while
# numbered messages cross; fails on a lost, reordered or changed message, a
# hung step or descriptors left open (scripts/soak.sh runs it longer).
if [ "${ZINTRA_SKIP_SOAK:-0}" != 1 ]; then
  ZINTRA_SOAK_BUILD=0 ./scripts/soak.sh 15 100 1 || status=1
  # Three instances on one Redis: most pairs meet across instances, bridged.
  ZINTRA_SOAK_BUILD=0 ./scripts/soak.sh 15 100 3 || status=1
fi
# The pages: their own unit tests, then the browser suite (chromium against build/zintra-relay and build/zintra).
node --test --test-concurrency=1 web/test/ tests/browser/ || status=1
# Under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan): the pure
# libraries, the host core, which takes every byte a viewer sends, and the
# whole relay, its rules and shared state as well as its network half
# (listener, sessions, bridges, over TCP and TLS) and the WebSocket client,
# through the relay's own suites; under ThreadSanitizer (build-tsan): the
# host core, whose tasks, locks and session ends are where threads meet, and
# the shared state on Redis with its subscriber thread. The files that
# instantiate Beast's streams build at -O0 under ASan, which halves their
# cost. ZINTRA_ASAN=1 / ZINTRA_TSAN=1 run the whole native suite under each
# (ASan adds the platform, X11 and host-to-relay suites, about 4 more minutes
# of a cold run; TSan the relay's network half with its io threads and the
# rest, about 10 more).
if [ "${ZINTRA_SKIP_SANITIZE:-0}" != 1 ]; then
  if [ "${ZINTRA_ASAN:-0}" = 1 ]; then
    ./scripts/sanitize.sh asan || status=1
  else
    ./scripts/sanitize.sh asan util_tests proto_tests spake2_tests media_tests host_tests \
      relay_rules_tests relay_shared_state_tests net_tests relay_tests relay_cluster_tests \
      relay_model_tests || status=1
  fi
  if [ "${ZINTRA_TSAN:-0}" = 1 ]; then
    ./scripts/sanitize.sh tsan || status=1
  else
    ./scripts/sanitize.sh tsan host_tests relay_shared_state_tests || status=1
  fi
fi
# Each fuzz target over its seed corpus only: seconds, catches a target that
# no longer builds or a seed that now crashes.
if [ "${ZINTRA_SKIP_FUZZ_SMOKE:-0}" != 1 ]; then
  ./scripts/fuzz.sh smoke || status=1
fi
if [ -x scripts/build-windows.sh ] && [ "${ZINTRA_SKIP_WINDOWS:-0}" != 1 ]; then
  { ./scripts/build-windows.sh && ./tests/wine/run.sh; } || status=1
fi
exit $status
