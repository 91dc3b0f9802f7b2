#!/usr/bin/env bash
# Configures and builds the native tree in build/ (preset "linux") and the
# pages in web/dist (not with ZINTRA_BUILD_WEB=0: test.sh builds them as a
# phase of their own).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
# ccache (when present) keeps rebuilds of a fresh clone short; paths are
# taken relative to the checkout so that clones share the cache.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=$PWD
  # Debug info names the build folder; without hashing it, every clone (CI
  # builds a fresh one elsewhere) shares what another clone compiled.
  export CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake --preset linux "${launcher[@]}" >/dev/null
cmake --build --preset linux -- -j"$(nproc)"
[ "${ZINTRA_BUILD_WEB:-1}" = 0 ] || ./scripts/build-web.sh
