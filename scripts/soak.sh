#!/usr/bin/env bash
# A bounded soak of the relay: starts relay instances on loopback (with more
# than one, a private redis-server joins them), runs build/tests/soak/relay_soak against
# them for a fixed time, samples their memory and descriptors, and ends
# everything it started by its process id.
#
#   scripts/soak.sh [SECONDS] [ROOMS] [INSTANCES]     defaults: 300 500 1
#
# Ends with "name: value" lines; the exit status is 1 when a message was
# lost, reordered or changed, a step hung, or descriptors were left open.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
rooms=${2:-500}
instances=${3:-1}

if [ ! -x build/tests/soak/relay_soak ] || [ ! -x build/zintra-relay ] || [ "${ZINTRA_SOAK_BUILD:-1}" = 1 ]; then
  ./scripts/setup.sh >/dev/null
  cmake --preset linux >/dev/null
  cmake --build --preset linux -- relay_soak zintra-relay >/dev/null
fi

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

wait_port() {
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  echo "soak: nothing listens on port $1" >&2
  return 1
}

# Every client comes from 127.0.0.1, so the per-address limits are lifted.
relay_flags=(--connections-per-minute 0 --code-lookups-per-minute 0 --code-joins-per-room 0
             --max-connections-per-address 1000000 --max-connections 1000000 --messages-per-second 0
             --max-rooms 100000 --threads 2)
if [ "$instances" -gt 1 ]; then
  redis_port=$(free_port)
  redis-server --bind 127.0.0.1 --port "$redis_port" --save '' --appendonly no >"$work/redis.log" 2>&1 &
  pids+=($!)
  wait_port "$redis_port"
  relay_flags+=(--redis "redis://127.0.0.1:$redis_port")
fi

ulimit -n "$(ulimit -Hn)" 2>/dev/null || true
soak_args=()
for i in $(seq 1 "$instances"); do
  port=$(free_port)
  build/zintra-relay --listen "127.0.0.1:$port" "${relay_flags[@]}" >"$work/relay-$i.log" 2>&1 &
  pid=$!
  pids+=($pid)
  wait_port "$port"
  soak_args+=(--relay "127.0.0.1:$port" --pid "$pid")
done

echo "soak: $rooms rooms on $instances instance(s) for $seconds s"
status=0
build/tests/soak/relay_soak "${soak_args[@]}" --rooms "$rooms" --seconds "$seconds" --every 15 || status=1
for f in "$work"/relay-*.log; do
  if [ -s "$f" ]; then echo "== $(basename "$f") (last lines)"; tail -n 5 "$f"; fi
done
exit $status
