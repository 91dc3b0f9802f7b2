#!/usr/bin/env bash
# Builds optimised and runs every benchmark binary; ends with one
# "name: value" line per headline figure.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset bench >/dev/null
cmake --build --preset bench -- -j"$(nproc)"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
for b in build-bench/bench/*/bench_*; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" "$@" | tee -a "$log"
done
echo
echo "== headline figures"
grep -E '^[a-z0-9_]+: ' "$log" || true
