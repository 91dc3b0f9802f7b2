#!/usr/bin/env bash
# Installs what is missing, builds, runs every suite. The exit status is the verdict.
#   scripts/test.sh          everything (CI): see "What the tests run where" in the README
#   scripts/test.sh quick    the developer loop: the native build, its suites and the
#                            pages' tests (unit and browser); no sanitizers, fuzz
#                            smoke, soaks or Windows
# Prints one "phase NAME: N s (cpu M s)" line per phase (wall time, and the CPU
# time of what it ran), and all of them again at the end.
#   ZINTRA_ASAN=1            the whole native suite under AddressSanitizer + UBSan (default: libraries, host core, relay)
#   ZINTRA_TSAN=1            the whole native suite under ThreadSanitizer (default: host core, relay shared state)
#   ZINTRA_SKIP_SANITIZE=1   skips the sanitized runs
#   ZINTRA_SKIP_FUZZ_SMOKE=1 skips replaying the fuzz targets' seed corpora
#   ZINTRA_SKIP_SOAK=1       skips the short relay soak
#   ZINTRA_SKIP_WINDOWS=1    skips the Windows cross build and the Wine suite
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase.sh
mode=${1:-full}
case "$mode" in
  full|quick) ;;
  *) echo "usage: $0 [quick]" >&2; exit 2 ;;
esac
if [ "$mode" = quick ]; then
  export ZINTRA_SKIP_SANITIZE=1 ZINTRA_SKIP_FUZZ_SMOKE=1 ZINTRA_SKIP_SOAK=1 ZINTRA_SKIP_WINDOWS=1
fi
skip() { [ "${!1:-0}" = 1 ]; }
windows=0
if [ -x scripts/build-windows.sh ] && ! skip ZINTRA_SKIP_WINDOWS; then windows=1; fi

ZINTRA_PHASE_LOG=$(mktemp)
export ZINTRA_PHASE_LOG
started=$SECONDS
deps_pid=""
summary() {
  # The background dependency build, if this run ends before it is waited for.
  if [ -n "$deps_pid" ]; then kill -- -"$deps_pid" 2>/dev/null || true; fi
  echo "== phases (wall time, CPU time)"
  cat "$ZINTRA_PHASE_LOG"
  phase_done total "$started" 0 0
  rm -f "$ZINTRA_PHASE_LOG"
}
trap summary EXIT

# Every package the run needs, in one apt call (each later setup.sh call then
# finds nothing missing): the fuzz smoke's and the Windows build's and Wine
# suite's own packages too (the names fuzz.sh, build-windows.sh and
# tests/wine/run.sh pass to setup.sh).
extra=()
skip ZINTRA_SKIP_FUZZ_SMOKE || extra+=(clang libclang-rt-dev)
[ "$windows" = 0 ] || extra+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  dpkg-dev nasm perl make file wine wine64 imagemagick)
phase setup ./scripts/setup.sh "${extra[@]}"

# The native tree and the pages (built once: the browser suite, the relay's
# tests and the Wine suite all use web/dist).
phase native-build env ZINTRA_BUILD_WEB=0 ./scripts/build.sh
phase web-build ./scripts/build-web.sh
status=0
# The MinGW dependencies (cold: minutes of CPU; then cached in ~/.cache/zintra)
# build in the background at the lowest priority while the suites below run,
# which leave much of the CPU idle; the Windows phase waits for them.
if [ "$windows" = 1 ]; then
  mkdir -p build-windows/logs
  setsid nice -n 19 env ZINTRA_WIN_LOG_DIR="$PWD/build-windows/logs" bash -c \
    '. scripts/phase.sh; phase windows-deps-background ./scripts/windows-deps.sh build-windows/deps.env' \
    >build-windows/logs/deps-background.log 2>&1 &
  deps_pid=$!
fi
phase native-tests ctest --test-dir build --output-on-failure -j"$(nproc)" -E '^x11_tests$' || status=1
# The X11 desktop against a private Xvfb of its own (needs no DISPLAY).
phase x11-tests ctest --test-dir build --output-on-failure -R '^x11_tests$' || status=1
# The pages: their own unit tests, then the browser suite (chromium against
# build/zintra-relay and build/zintra), one file at a time.
phase web-tests ./scripts/node-test.sh web/test/ || status=1
phase browser-tests ./scripts/node-test.sh --serial tests/browser/ || status=1
# A short soak of the relay: rooms whose hosts and viewers come and go while
# numbered messages cross; fails on a lost, reordered or changed message, a
# hung step or descriptors left open (scripts/soak.sh runs it longer).
if ! skip ZINTRA_SKIP_SOAK; then
  phase soak env ZINTRA_SOAK_BUILD=0 ./scripts/soak.sh 15 100 1 || status=1
  # Three instances on one Redis: most pairs meet across instances, bridged.
  phase soak-cluster env ZINTRA_SOAK_BUILD=0 ./scripts/soak.sh 15 100 3 || status=1
fi
# Under AddressSanitizer + UndefinedBehaviorSanitizer (build-asan): the pure
# libraries, the host core, which takes every byte a viewer sends, and the
# whole relay, its rules and shared state as well as its network half
# (listener, sessions, bridges, over TCP and TLS) and the WebSocket client,
# through the relay's own suites; under ThreadSanitizer (build-tsan): the
# host core, whose tasks, locks and session ends are where threads meet, and
# the shared state on Redis with its subscriber thread. Each tree builds only
# the named suites' targets (scripts/sanitize.sh prints its build and test
# phases). ZINTRA_ASAN=1 / ZINTRA_TSAN=1 run the whole native suite under each.
if ! skip ZINTRA_SKIP_SANITIZE; then
  if skip ZINTRA_ASAN; then
    ./scripts/sanitize.sh asan || status=1
  else
    ./scripts/sanitize.sh asan util_tests proto_tests spake2_tests media_tests host_tests \
      relay_rules_tests relay_shared_state_tests net_tests relay_tests relay_cluster_tests \
      relay_model_tests || status=1
  fi
  if skip ZINTRA_TSAN; then
    ./scripts/sanitize.sh tsan || status=1
  else
    ./scripts/sanitize.sh tsan host_tests relay_shared_state_tests || status=1
  fi
fi
# Each fuzz target over its seed corpus only: catches a target that no
# longer builds or a seed that now crashes (fuzz.sh prints its phases).
if ! skip ZINTRA_SKIP_FUZZ_SMOKE; then
  ./scripts/fuzz.sh smoke || status=1
fi
# The Windows program: the MinGW dependencies (built in the background above;
# cached in ~/.cache/zintra), the cross build, then the Wine suite
# (build-windows.sh prints its phases).
if [ "$windows" = 1 ]; then
  # A failure here is reported by build-windows.sh, which tries again.
  phase windows-deps-wait wait "$deps_pid" || true
  deps_pid=""
  if ./scripts/build-windows.sh; then
    phase wine-tests ./tests/wine/run.sh || status=1
  else
    status=1
  fi
fi
# The relay's Debian package (with Zintra.exe when the Windows build ran):
# built, listed, its unit verified and the relay started from it unpacked.
phase package env ZINTRA_PACKAGE_CHECK=1 ./scripts/package.sh || status=1
exit $status
