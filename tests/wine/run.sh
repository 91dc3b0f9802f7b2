#!/usr/bin/env bash
# Zintra.exe under Wine on Xvfb, against our relay, driven by the scripted
# viewer (tests/wine/wine_host_test.cpp) and the Windows unit tests
# (build-windows/win32_tests.exe). Called by scripts/test.sh.
#
# Starts its own Xvfb on a free display and a persistent wineserver for a
# private prefix made once and cached outside the checkout
# (${ZINTRA_CACHE:-~/.cache/zintra}/wineprefix, or ZINTRA_WINEPREFIX); ends
# both, by id, on exit. Screenshots go to build/artifacts/wine/.
#
#   ZINTRA_WINE_FILTER   a GoogleTest filter for both test programs
#   ZINTRA_WINE_PROGRAM  the Zintra.exe to drive (default build-windows/Zintra.exe)
set -euo pipefail
cd "$(dirname "$0")/../.."
start=$SECONDS

./scripts/setup.sh wine wine64 xvfb xdotool x11-utils xclip imagemagick curl >/dev/null
program=${ZINTRA_WINE_PROGRAM:-$(pwd)/build-windows/Zintra.exe}
[ -n "${ZINTRA_WINE_PROGRAM:-}" ] || [ -x build-windows/Zintra.exe ] || ./scripts/build-windows.sh
filter=()
[ -z "${ZINTRA_WINE_FILTER:-}" ] || filter=(--gtest_filter="$ZINTRA_WINE_FILTER")
cmake --build build --target wine_host_tests zintra-relay >/dev/null

cache=${ZINTRA_CACHE:-$HOME/.cache/zintra}
artifacts=$(pwd)/build/artifacts/wine
mkdir -p "$cache" "$artifacts"
rm -f "$artifacts"/*.png "$artifacts"/wine.log
export WINEPREFIX=${ZINTRA_WINEPREFIX:-$cache/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko prompts; a crash ends the program instead of opening the debugger.
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
export WINEARCH=win64

tmp=$(mktemp -d)
xvfb_pid=""
server_pid=""
cleanup() {
  # Every process of our private prefix, then the server and the display.
  [ -n "$server_pid" ] && { wineserver -k 2>/dev/null || true; kill "$server_pid" 2>/dev/null || true; }
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$tmp/display" ] && break; sleep 0.1; done
[ -s "$tmp/display" ] || { echo "wine: Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$(head -n1 "$tmp/display")

if [ ! -f "$WINEPREFIX/.zintra-ready" ]; then
  echo "wine: making the prefix $WINEPREFIX (once)"
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  # Without a window manager every hide or destroy would wait 2 s for one.
  wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.zintra-ready"
fi
wineserver -f -p &
server_pid=$!

status=0
if [ -f build-windows/win32_tests.exe ]; then
  echo "wine: Windows unit tests"
  timeout 300 wine build-windows/win32_tests.exe "${filter[@]}" || status=1
fi
echo "wine: Zintra.exe against the relay"
ZINTRA_WINE_EXE=$program ZINTRA_RELAY_BIN=$(pwd)/build/zintra-relay \
  ZINTRA_ARTIFACTS=$artifacts timeout 600 build/tests/wine/wine_host_tests "${filter[@]}" || status=1
echo "wine: done in $((SECONDS - start))s (screenshots in build/artifacts/wine/)"
exit $status
