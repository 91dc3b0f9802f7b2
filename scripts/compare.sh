#!/usr/bin/env bash
# Side-by-side comparison of zintra's X11 desktop with x11vnc and TigerVNC's
# x0vncserver on one Xvfb screen (1920x1080x24) and one reproducible
# workload. Run by hand (it takes minutes); not part of scripts/test.sh.
#
#   ./scripts/compare.sh            # ZINTRA_COMPARE_SECONDS=10 per scene
#
# ZINTRA_COMPARE_SCENES and ZINTRA_COMPARE_SERVERS ("x11vnc x0vncserver
# zintra") pick a part of the run; ZINTRA_COMPARE_ZINTRA=PATH runs another
# build of zintra (an earlier one, to compare); ZINTRA_COMPARE_PERF=DIR records where
# zintra's CPU time goes in each scene (perf, DIR/SCENE.data) and prints the
# busiest functions.
#
# Scenes: idle (only a small clock), typing into xterm, scrolling a long
# text, dragging a window, a moving picture over most of the screen. A 32x32
# marker square at (1880, 8) changes colour every 500 ms throughout; its
# changes are logged and the viewer notes when it shows each colour.
# Each VNC server runs with its default settings, no password, on loopback,
# read by our RFB viewer with Tight+JPEG (quality 7) and with ZRLE; zintra
# runs with ZINTRA_DESKTOP=x11 through our relay to the scripted viewer,
# which acknowledges every frame at once and asks for JPEG tiles.
# Every process started here is ended by its id on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh x11vnc tigervnc-scraping-server xterm xfonts-base ${ZINTRA_COMPARE_PERF:+linux-perf} >/dev/null
cmake --preset linux >/dev/null
cmake --build --preset linux -- -j2 zintra compare_viewer x11_event_window >/dev/null

seconds=${ZINTRA_COMPARE_SECONDS:-10}
scenes=${ZINTRA_COMPARE_SCENES:-idle typing scrolling dragging picture}
servers=${ZINTRA_COMPARE_SERVERS:-x11vnc x0vncserver zintra}
perfdir=${ZINTRA_COMPARE_PERF:-}
[ -z "$perfdir" ] || mkdir -p "$perfdir"
serves() { [[ " $servers " == *" $1 "* ]]; }
root=$PWD
viewer=$root/build/compare_viewer
zintra=${ZINTRA_COMPARE_ZINTRA:-$root/build/zintra}
window=$root/build/tests/x11/x11_event_window
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  sleep 1
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# The screen.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
echo "# screen $DISPLAY 1920x1080x24, $seconds s per scene, load $(cut -d' ' -f1-3 /proc/loadavg)"

# The small clock, on screen in every scene.
xterm -geometry 10x1+20+1040 -e bash -c 'while :; do printf "\r%(%T)T" -1; sleep 1; done' &
pids+=($!)

# The marker: a window of ours fed fill commands; colours from a fixed seed.
mkfifo "$work/marker.in"
"$window" 1880 8 32 32 000000 <"$work/marker.in" >/dev/null &
pids+=($!)
exec 7>"$work/marker.in"
(
  colour=12345
  while :; do
    colour=$(( (colour * 1103515245 + 12345) % 16777216 ))
    hex=$(printf '%06x' "$colour")
    echo "$(date +%s%3N) $hex" >>"$work/marker.log"
    printf 'fill 0 0 32 32 %s\n' "$hex" >&7
    sleep 0.5
  done
) &
pids+=($!)

# The scenes: each runs for $seconds and leaves nothing behind.
cat >"$work/scene-idle.sh" <<SCENE
sleep $seconds
SCENE
cat >"$work/scene-typing.sh" <<SCENE
xterm -T typing -geometry 100x30+100+100 &
t=\$!
id=\$(timeout 10 xdotool search --sync --name '^typing\$' | head -n1)
# No window manager: the pointer over the window and the focus given to it.
xdotool mousemove 500 400
xdotool windowfocus --sync "\$id" 2>/dev/null || true
sleep 0.3
timeout $seconds xdotool type --delay 60 "\$(printf 'The quick brown fox jumps over the lazy dog %s. ' \$(seq 1 40))" || true
kill \$t; wait \$t 2>/dev/null || true
SCENE
cat >"$work/scene-scrolling.sh" <<SCENE
xterm -T scrolling -geometry 120x50+100+60 -e bash -c 'for i in \$(seq 1 100000); do echo "line \$i of a long text that keeps scrolling past the reader, with some words"; sleep 0.004; done' &
t=\$!
sleep $seconds
kill \$t; wait \$t 2>/dev/null || true
SCENE
cat >"$work/scene-dragging.sh" <<SCENE
xterm -T dragging -geometry 80x24+300+300 -e bash -c 'seq 1 24; sleep 1000' &
t=\$!
id=\$(timeout 10 xdotool search --sync --name '^dragging\$' | head -n1)
end=\$(( \$(date +%s%3N) + $seconds * 1000 ))
i=0
while [ \$(date +%s%3N) -lt \$end ]; do
  x=\$(( 300 + (i * 7) % 600 )); y=\$(( 300 + (i * 3) % 300 ))
  xdotool windowmove "\$id" \$x \$y
  i=\$((i + 1)); sleep 0.02
done
kill \$t; wait \$t 2>/dev/null || true
SCENE
cat >"$work/scene-picture.sh" <<SCENE
awk -v frames=\$(( $seconds * 20 )) 'BEGIN {
  srand(7)
  for (k = 0; k < 40; k++) { bx[k] = int(rand() * 1700); by[k] = int(rand() * 960); vx[k] = int(rand() * 21) - 10; vy[k] = int(rand() * 21) - 10; c[k] = int(rand() * 16777216) }
  for (f = 0; f < frames; f++) {
    printf "fill 0 0 1860 1080 %06x\n", (f * 65793) % 16777216
    for (k = 0; k < 40; k++) {
      bx[k] = (bx[k] + vx[k] + 1700) % 1700; by[k] = (by[k] + vy[k] + 960) % 960
      printf "fill %d %d 160 120 %06x\n", bx[k], by[k], (c[k] + f * 2053) % 16777216
    }
    fflush(); system("sleep 0.05")
  }
}' | "$window" 0 0 1860 1080 101010 >/dev/null
SCENE

# Ends one process by its id: TERM, then KILL when it is still there after 3 s.
stop() {
  kill "$1" 2>/dev/null || true
  for _ in $(seq 30); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

results=$work/results
port=5930
run_vnc() {  # name encoding scene command...
  local name=$1 enc=$2 scene=$3; shift 3
  "$@" >/dev/null 2>&1 &
  local pid=$!
  pids+=($pid)
  local line
  line=$("$viewer" rfb "$port" "$enc" "$pid" "$seconds" "$work/marker.log" "bash $work/scene-$scene.sh" || true)
  stop "$pid"
  echo "$scene $name ${line#result }" | tee -a "$results" >&2
  port=$((port + 1))
}
touch "$results"
for scene in $scenes; do
  for enc in tight zrle; do
    if serves x11vnc; then
      run_vnc "x11vnc-$enc" "$enc" "$scene" x11vnc -display "$DISPLAY" -rfbport "$port" -localhost -nopw -forever -shared -quiet
    fi
    # x0vncserver is a wrapper that daemonises X0tigervnc; the program itself
    # runs here so that its CPU time is measured and it ends by its id.
    if serves x0vncserver; then
      run_vnc "x0vncserver-$enc" "$enc" "$scene" X0tigervnc -display "$DISPLAY" -rfbport "$port" -localhost=1 -SecurityTypes None
    fi
  done
  serves zintra || continue
  if [ -n "$perfdir" ]; then
    # The viewer, zintra and the scene all run under perf, which starts
    # sampling once zintra is up and has sent its first full frame (6 s);
    # only zintra's samples are shown.
    line=$(perf record -q -F 3999 -D 6000 -o "$perfdir/$scene.data" -- \
      "$viewer" zintra "$zintra" "$seconds" "$work/marker.log" "bash $work/scene-$scene.sh" || true)
  else
    line=$("$viewer" zintra "$zintra" "$seconds" "$work/marker.log" "bash $work/scene-$scene.sh" || true)
  fi
  echo "$scene zintra ${line#result }" | tee -a "$results" >&2
done

echo
printf '%-10s %-19s %10s %9s %11s %9s %9s %8s\n' scene server "KB/s" "upd/s" "latency ms" "CPU %" "PSNR dB" markers
awk '{ printf "%-10s %-19s %10.1f %9.2f %11s %9.2f %9.2f %8s\n", $1, $2, $3 / 1024, $4, $5, $6, $7, $8 }' "$results"
echo
# Ratios against the better peer of each scene (the lower latency, the lower
# CPU, and the bytes of the peer with the better PSNR).
awk '
  $2 == "zintra" { zb[$1] = $3; zl[$1] = $5; zc[$1] = $6; zq[$1] = $7; next }
  {
    if (!($1 in pl) || ($5 >= 0 && $5 < pl[$1])) pl[$1] = $5
    if (!($1 in pc) || $6 < pc[$1]) pc[$1] = $6
    if (!($1 in pq) || $7 > pq[$1]) { pq[$1] = $7; pb[$1] = $3 }
  }
  END {
    for (s in zb) {
      if (pl[s] > 0 && zl[s] >= 0) printf "compare.%s.latency_zintra_over_peer: %.2f\n", s, zl[s] / pl[s]
      if (pc[s] > 0) printf "compare.%s.cpu_zintra_over_peer: %.2f\n", s, zc[s] / pc[s]
      if (pb[s] > 0) printf "compare.%s.bytes_zintra_over_peer: %.2f\n", s, zb[s] / pb[s]
      printf "compare.%s.psnr_zintra_minus_peer_db: %.2f\n", s, zq[s] - pq[s]
    }
  }' "$results" | sort

if [ -n "$perfdir" ]; then
  for scene in $scenes; do
    [ -s "$perfdir/$scene.data" ] || continue
    echo
    echo "# zintra's CPU time in scene $scene (self time, share of its samples: by library, then by function)"
    for sort in dso dso,symbol; do
      perf report -i "$perfdir/$scene.data" --comm zintra --no-children --sort "$sort" --percentage relative \
        --percent-limit 2 --stdio -g none 2>/dev/null | grep -v '^#' | grep -v '^$' | awk '{ $1 = $1; print }' | head -n 20
    done
  done
fi
