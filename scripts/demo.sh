#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts zintra-relay on
# 127.0.0.1 (port ZINTRA_PORT, default 8080) and, when it is built, a host
# pointed at it; prints where everything is. Ctrl-C stops what it started.
set -euo pipefail
cd "$(dirname "$0")/.."

port=${ZINTRA_PORT:-8080}
./scripts/build.sh

relay_args=(--listen "127.0.0.1:$port")
[ -d web/dist ] && relay_args+=(--pages web/dist)
# The Windows program, when cross-built (scripts/build-windows.sh), is served
# to helpers stamped for this relay.
[ -f build-windows/Zintra.exe ] && relay_args+=(--download-exe build-windows/Zintra.exe)

pids=()
stop() {
  trap - INT TERM EXIT
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop EXIT
trap 'exit 130' INT TERM

./build/zintra-relay "${relay_args[@]}" &
pids+=($!)

# Wait until the relay accepts connections (or has exited).
for _ in $(seq 1 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then break; fi
  kill -0 "${pids[0]}" 2>/dev/null || { echo "demo: zintra-relay did not start" >&2; exit 1; }
  sleep 0.1
done

echo "demo: relay   http://127.0.0.1:$port/zintra/   (WebSocket ws://127.0.0.1:$port/zintra/ws)"
echo "demo: helper  http://127.0.0.1:$port/zintra/help"

if [ -x build/zintra ]; then
  # The host prints its link and code as "link ..." and "code ..." lines and
  # reads consent answers from this terminal.
  ./build/zintra -relay "ws://127.0.0.1:$port/zintra/ws" -site "http://127.0.0.1:$port/zintra/" <&0 &
  pids+=($!)
fi

echo "demo: Ctrl-C stops"
wait "${pids[0]}"
