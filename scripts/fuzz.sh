#!/usr/bin/env bash
# Builds libFuzzer targets (preset "fuzz", clang) and runs them over their
# seed corpora (fuzz/corpus/TARGET).
#   scripts/fuzz.sh TARGET SECONDS   fuzzes for that long; ends with the executions and the coverage reached
#   scripts/fuzz.sh smoke            builds every target once and replays each seed corpus (no fuzzing)
#   scripts/fuzz.sh list             names of the targets
# New inputs go to build-fuzz/corpus/TARGET (the committed seeds stay small);
# crashes to build-fuzz/crashes/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/phase.sh

targets() { sed -n 's/^zintra_fuzz(\([a-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt; }

build() {
  # libFuzzer and the sanitizer runtimes come with libclang-rt-dev.
  ./scripts/setup.sh clang libclang-rt-dev
  local launcher=()
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR=$PWD
    # Debug info names the build folder; without hashing it, every clone (CI
    # builds a fresh one elsewhere) shares what another clone compiled.
    export CCACHE_NOHASHDIR=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake --preset fuzz "${launcher[@]}" >/dev/null
  cmake --build --preset fuzz -- -j"$(nproc)" "${@/#/fuzz_}"
}

case "${1:-}" in
  list)
    targets
    exit 0
    ;;
  smoke)
    mapfile -t all < <(targets)
    # The build's output is shown only when it fails.
    mkdir -p build-fuzz; smoke_log=build-fuzz/smoke_build.log
    phase fuzz-build build "${all[@]}" >"$smoke_log" 2>&1 ||
      { cat "$smoke_log"; echo "fuzz smoke: the build failed"; exit 1; }
    grep '^phase ' "$smoke_log" || true
    replay() {
      local target status=0
      for target in "${all[@]}"; do
        "build-fuzz/fuzz/fuzz_$target" -runs=0 "fuzz/corpus/$target" >"build-fuzz/smoke_$target.log" 2>&1 ||
          { echo "fuzz smoke: $target failed (build-fuzz/smoke_$target.log)"; status=1; }
      done
      return $status
    }
    phase fuzz-replay replay
    exit
    ;;
esac
if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS | $0 smoke | $0 list" >&2
  exit 2
fi
target=$1 seconds=$2
build "$target"

seeds=fuzz/corpus/$target
work=build-fuzz/corpus/$target
crashes=build-fuzz/crashes/$target
mkdir -p "$work" "$crashes"
log=build-fuzz/fuzz_$target.log
status=0
"build-fuzz/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$crashes/" "$work" "$seeds" >"$log" 2>&1 || status=$?
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
grep -E '#[0-9]+[[:space:]]+(DONE|INITED)' "$log" | tail -n 1 || true
if [ $status -ne 0 ]; then
  echo "fuzz_$target failed (see $log):"
  grep -E 'ERROR|SUMMARY|==[0-9]+==' "$log" | head -n 20
fi
exit $status
