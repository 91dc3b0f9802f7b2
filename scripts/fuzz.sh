#!/usr/bin/env bash
# Builds one libFuzzer target (preset "fuzz", clang) and runs it for a while
# over its seed corpus; ends with the executions and the coverage reached.
#   scripts/fuzz.sh TARGET SECONDS       e.g. scripts/fuzz.sh cipher_open 60
#   scripts/fuzz.sh TARGET 0             only replays the seed corpus (smoke run)
#   scripts/fuzz.sh list                 names of the targets
# New inputs go to build-fuzz/corpus/TARGET (the committed seeds stay small);
# crashes to build-fuzz/crashes/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = list ]; then
  sed -n 's/^zintra_fuzz(\([a-z0-9_]*\) .*/\1/p' fuzz/CMakeLists.txt
  exit 0
fi
if [ $# -ne 2 ]; then
  echo "usage: $0 TARGET SECONDS | $0 list" >&2
  exit 2
fi
target=$1 seconds=$2
# libFuzzer and the sanitizer runtimes come with libclang-rt-dev.
./scripts/setup.sh clang libclang-rt-dev
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=$PWD
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset fuzz "${launcher[@]}" >/dev/null
cmake --build --preset fuzz -- -j"$(nproc)" "fuzz_$target"

seeds=fuzz/corpus/$target
work=build-fuzz/corpus/$target
crashes=build-fuzz/crashes/$target
mkdir -p "$work" "$crashes"
log=build-fuzz/fuzz_$target.log
if [ "$seconds" = 0 ]; then
  "build-fuzz/fuzz/fuzz_$target" -runs=0 "$seeds" 2>&1 | tee "$log" | tail -n 3
  exit "${PIPESTATUS[0]}"
fi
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
