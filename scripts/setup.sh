#!/usr/bin/env bash
# Installs the Debian packages the native build, tests and benchmarks need.
# Idempotent: asks apt only for what is missing. Extra package names may be
# passed as arguments (other scripts use this for their own needs).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache
  libssl-dev libjpeg62-turbo-dev zlib1g-dev nlohmann-json3-dev libboost-dev
  libopenh264-dev unicode-data libhiredis-dev redis-server haproxy curl
  googletest libgtest-dev libgmock-dev libbenchmark-dev libyuv-dev
  nodejs chromium
  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-xtest0-dev libxcb-randr0-dev
  xvfb xdotool xclip x11-xserver-utils x11-utils x11-apps
  "$@"
)
# Some nodejs builds bring npm with them; Debian's own needs the npm package.
command -v npm >/dev/null 2>&1 || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -q
  "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
