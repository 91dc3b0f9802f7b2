#!/usr/bin/env bash
# Configures and builds the native tree in build/ (preset "linux") and the pages in web/dist.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -- -j"$(nproc)"
./scripts/build-web.sh
