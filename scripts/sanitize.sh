#!/usr/bin/env bash
# Builds the native tree under a sanitizer preset and runs its ctest suites.
#   scripts/sanitize.sh [asan|tsan] [SUITE...]
#     asan (default): AddressSanitizer + UBSan; tsan: ThreadSanitizer
#     SUITE...: only these ctest suites (e.g. host_tests net_tests), and only
#               their targets are built; none: the whole native suite
# The exit status is the verdict; any sanitizer report fails the test it hit.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase.sh
preset=${1:-asan}
case "$preset" in
  asan|tsan) ;;
  *) echo "usage: $0 [asan|tsan] [SUITE...]" >&2; exit 2 ;;
esac
shift || true
suites=("$@")
./scripts/setup.sh
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=$PWD
  # Debug info names the build folder; without hashing it, every clone (CI
  # builds a fresh one elsewhere) shares what another clone compiled.
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset "$preset" "${launcher[@]}" >/dev/null
# Suites that run a program of the tree depend on it, so building the suite's
# own target is enough. With none named, every ctest suite's target (each is
# named after its suite): tools that are no suite (the soak, the comparison
# viewer, the Wine driver) are left out.
targets=("${suites[@]}")
if [ ${#targets[@]} -eq 0 ]; then
  mapfile -t targets < <(ctest --test-dir "build-$preset" -N | sed -n 's/^ *Test *#[0-9]*: *\([a-z0-9_]*\)$/\1/p')
fi
phase "$preset-build" cmake --build --preset "$preset" -- -j"$(nproc)" "${targets[@]}"
# halt_on_error makes the first report fail the test; leak checks stay on.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
status=0
if [ ${#suites[@]} -gt 0 ]; then
  pattern="^($(IFS='|'; echo "${suites[*]}"))\$"
  phase "$preset-tests" ctest --test-dir "build-$preset" --output-on-failure -j"$(nproc)" -R "$pattern" || status=1
  exit $status
fi
# As in test.sh: the X11 suite alone, the rest in parallel.
phase "$preset-tests" ctest --test-dir "build-$preset" --output-on-failure -j"$(nproc)" -E '^x11_tests$' || status=1
phase "$preset-x11-tests" ctest --test-dir "build-$preset" --output-on-failure -R '^x11_tests$' || status=1
exit $status
