#!/usr/bin/env bash
# Side-by-side comparison of zintra's X11 desktop with x11vnc and TigerVNC's
# x0vncserver on one Xvfb screen (1920x1080x24) and one reproducible
# workload per scene. Run by hand (it takes minutes); not part of
# scripts/test.sh.
#
#   ./scripts/compare.sh
#
# ZINTRA_COMPARE_SECONDS (20) is the active part of each scene,
# ZINTRA_COMPARE_RUNS (3) how often each scene runs per server; every figure
# is the median of the runs. ZINTRA_COMPARE_SCENES and ZINTRA_COMPARE_SERVERS
# ("x11vnc x0vncserver zintra"; zintra-s1 adds zintra's first stream, for a
# viewer that does not ask for the second) pick a part of the run;
# ZINTRA_COMPARE_ZINTRA=PATH runs another build of zintra (an earlier one, to
# compare); ZINTRA_COMPARE_PERF=DIR records where zintra's CPU time goes in
# each scene (perf, DIR/SCENE.data) and prints the busiest functions.
#
# Scenes: still (nothing changes at all), idle (only a small clock), typing into xterm, scrolling a long text
# page in less with the mouse wheel (3 clicks a second), dragging a 900x900
# window in small steps, and panning a photo-like picture over the whole
# screen at 25 frames a second. A 32x32 marker window at (1880, 8) above
# everything changes colour every 500 ms throughout; each change is logged
# once the X server has drawn it, and the viewer notes when it shows it (both
# on the monotonic clock). When a scene's activity stops its windows stay
# open; a second later the viewer's picture is compared with the screen
# (PSNR, leaving out the marker, the clock and the pointer).
# Each VNC server runs with its default settings, no password, on loopback,
# read by our RFB viewer with Tight+JPEG (quality 7) and with ZRLE (the
# better of the two, by PSNR at rest, counts as that server); zintra runs
# with ZINTRA_DESKTOP=x11 through our relay to the scripted viewer, which
# acknowledges every frame at once, asks for the second picture stream and
# decodes H.264 with openh264, as the page does.
# Every process started here is ended by its id on exit.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh x11vnc tigervnc-scraping-server xterm xfonts-base x11-xserver-utils xdotool ${ZINTRA_COMPARE_PERF:+linux-perf} >/dev/null
cmake --preset linux >/dev/null
cmake --build --preset linux -- -j2 zintra compare_viewer x11_marker_window x11_pan_window >/dev/null

seconds=${ZINTRA_COMPARE_SECONDS:-20}
runs=${ZINTRA_COMPARE_RUNS:-3}
scenes=${ZINTRA_COMPARE_SCENES:-still idle typing scrolling dragging picture}
servers=${ZINTRA_COMPARE_SERVERS:-x11vnc x0vncserver zintra}
perfdir=${ZINTRA_COMPARE_PERF:-}
[ -z "$perfdir" ] || mkdir -p "$perfdir"
serves() { [[ " $servers " == *" $1 "* ]]; }
root=$PWD
viewer=$root/build/compare_viewer
zintra=${ZINTRA_COMPARE_ZINTRA:-$root/build/zintra}
marker=$root/build/tests/x11/x11_marker_window
pan=$root/build/tests/x11/x11_pan_window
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
# No key repeats by itself: a scene that ends during a key press stays at rest.
xset r off 2>/dev/null || true
echo "# screen $DISPLAY 1920x1080x24, $seconds s per scene, $runs runs, load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"

# The small clock, on screen in every scene.
xterm -geometry 10x1+20+1040 -e bash -c 'while :; do printf "\r%(%T)T" -1; sleep 1; done' &
pids+=($!)
clock_pid=$!

# The marker, above every window; its changes logged once drawn.
"$marker" 1880 8 32 500 "$work/marker.log" &
pids+=($!)
marker_pid=$!

# A long text page for the scrolling and dragging scenes.
awk 'BEGIN { srand(3); split("the of and a to in is you that it he was for on are as with his they at be this have from or one had by word but not what all were we when your can said there use an each which she do how their if will up other about out many then them these so some her would make like him into time has look two more write go see number no way could people my than first water been call who oil its now find long down day did get come made may part", w, " ")
  for (i = 1; i <= 6000; i++) { n = 4 + int(rand() * 14); line = sprintf("%5d ", i); for (k = 0; k < n; k++) line = line w[1 + int(rand() * 100)] " "; print line } }' >"$work/page.txt"

# The scenes: each is active for $seconds, then says so (the viewer's
# ZINTRA_COMPARE_REST), keeps its windows open until the viewer has measured
# the picture at rest (at most 30 s), and leaves nothing behind.
cat >"$work/rest.sh" <<'REST'
rest() {
  : >"$ZINTRA_COMPARE_REST"
  for _ in $(seq 300); do [ -e "$ZINTRA_COMPARE_REST.done" ] && break; sleep 0.1; done
}
REST
# A still screen: the clock and the marker stopped for the scene.
cat >"$work/scene-still.sh" <<SCENE
. $work/rest.sh
kill -STOP $clock_pid $marker_pid
sleep $seconds
rest
kill -CONT $clock_pid $marker_pid
SCENE
cat >"$work/scene-idle.sh" <<SCENE
. $work/rest.sh
sleep $seconds
rest
SCENE
cat >"$work/scene-typing.sh" <<SCENE
. $work/rest.sh
# cat echoes what is typed and draws nothing of its own.
xterm -T typing -geometry 100x30+100+100 -e cat &
t=\$!
id=\$(timeout 10 xdotool search --sync --name '^typing\$' | head -n1)
# No window manager: the pointer over the window and the focus given to it.
xdotool mousemove 500 400
xdotool windowfocus --sync "\$id" 2>/dev/null || true
sleep 0.3
# A sentence at a time until the time is up: no key is left held down.
end=\$(( \$(date +%s%3N) + $seconds * 1000 ))
n=1
while [ \$(date +%s%3N) -lt \$end ]; do
  xdotool type --delay 60 "The quick brown fox jumps over the lazy dog \$n. "
  n=\$((n + 1))
done
rest
kill \$t; wait \$t 2>/dev/null || true
SCENE
cat >"$work/scene-scrolling.sh" <<SCENE
. $work/rest.sh
xterm -T scrolling -geometry 160x75+100+40 -e less --mouse --wheel-lines=3 "$work/page.txt" &
t=\$!
id=\$(timeout 10 xdotool search --sync --name '^scrolling\$' | head -n1)
xdotool mousemove 600 500
sleep 0.5
end=\$(( \$(date +%s%3N) + $seconds * 1000 ))
while [ \$(date +%s%3N) -lt \$end ]; do xdotool click 5; sleep 0.333; done
rest
kill \$t; wait \$t 2>/dev/null || true
SCENE
cat >"$work/scene-dragging.sh" <<SCENE
. $work/rest.sh
xterm -T dragging -geometry 150x69+200+60 -e less "$work/page.txt" &
t=\$!
id=\$(timeout 10 xdotool search --sync --name '^dragging\$' | head -n1)
sleep 0.5
# A drag as it looks on screen: the window follows the pointer in small
# steps, 50 a second, back and forth over 800 px.
end=\$(( \$(date +%s%3N) + $seconds * 1000 ))
i=0
while [ \$(date +%s%3N) -lt \$end ]; do
  d=\$(( (i * 8) % 1600 )); [ \$d -gt 800 ] && d=\$(( 1600 - d ))
  x=\$(( 200 + d )); y=\$(( 60 + d / 8 ))
  xdotool mousemove \$((x + 400)) \$((y + 5)) windowmove "\$id" \$x \$y
  i=\$((i + 1)); sleep 0.02
done
rest
kill \$t; wait \$t 2>/dev/null || true
SCENE
cat >"$work/scene-picture.sh" <<SCENE
. $work/rest.sh
: >"$work/pan.out"
"$pan" 0 0 1920 1080 25 $seconds >>"$work/pan.out" &
t=\$!
for _ in \$(seq 600); do grep -q still "$work/pan.out" 2>/dev/null && break; sleep 0.1; done
rest
kill \$t; wait \$t 2>/dev/null || true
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
  line=$("$viewer" rfb "$port" "$enc" "$pid" "$work/marker.log" "bash $work/scene-$scene.sh" || true)
  stop "$pid"
  echo "$scene $name ${line#result }" | tee -a "$results" >&2
  port=$((port + 1))
}
touch "$results"
for run in $(seq "$runs"); do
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
    for z in zintra zintra-s1; do
      serves "$z" || continue
      if [ -n "$perfdir" ] && [ "$run" = 1 ]; then
        # The viewer, zintra and the scene all run under perf, which starts
        # sampling once zintra is up and has sent its first full frame (6 s);
        # only zintra's samples are shown.
        line=$(perf record -q -F 3999 -D 6000 -o "$perfdir/$scene-$z.data" -- \
          "$viewer" "$z" "$zintra" "$work/marker.log" "bash $work/scene-$scene.sh" || true)
      else
        line=$("$viewer" "$z" "$zintra" "$work/marker.log" "bash $work/scene-$scene.sh" || true)
      fi
      echo "$scene $z ${line#result }" | tee -a "$results" >&2
    done
  done
done

# One row per scene and server: the median of each figure over the runs; a
# VNC server's row is the better of its two encodings by PSNR at rest.
# Fields of a result: scene server bytes/s updates/s p50 p95 cpu psnr seen/changes.
echo
echo "# load after the runs: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"
awk '
  function median(list,   n, a, i, j, t) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] + 0 > t + 0; j--) a[j + 1] = a[j]; a[j + 1] = t }
    return n ? a[int((n + 1) / 2)] : -1
  }
  {
    k = $1 SUBSEP $2
    if (!(k in n)) { keys[++nk] = k }
    n[k]++
    split($9, m, "/")
    for (f = 3; f <= 8; f++) v[k, f] = v[k, f] " " $f
    v[k, 9] = v[k, 9] " " m[1]; v[k, 10] = v[k, 10] " " m[2]
  }
  END {
    for (i = 1; i <= nk; i++) {
      k = keys[i]; split(k, sn, SUBSEP)
      printf "%s %s", sn[1], sn[2]
      for (f = 3; f <= 10; f++) printf " %s", median(v[k, f])
      printf "\n"
    }
  }' "$results" >"$work/medians"
# The better encoding of each VNC server, by PSNR at rest.
awk '
  { srv = $2; sub(/-(tight|zrle)$/, "", srv); k = $1 SUBSEP srv
    if (!(k in best) || $8 > bestq[k]) { best[k] = $0; bestq[k] = $8; enc[k] = $2 }
    if (!(k in seen)) { seen[k] = 1; order[++n] = k } }
  END { for (i = 1; i <= n; i++) { k = order[i]; split(k, a, SUBSEP); r = best[k]; sub(/^[^ ]+ [^ ]+/, a[1] " " a[2] " " enc[k], r); print r } }
' "$work/medians" >"$work/table"
printf '%-10s %-12s %-20s %9s %8s %8s %8s %7s %8s %9s\n' scene server "(encoding)" "KB/s" "upd/s" "p50 ms" "p95 ms" "CPU %" "PSNR dB" markers
awk '{ printf "%-10s %-12s %-20s %9.1f %8.2f %8s %8s %7.2f %8.2f %4d/%-4d\n", $1, $2, "(" $3 ")", $4 / 1024, $5, $6, $7, $8, $9, $10, $11 }' "$work/table"
echo
echo "# every encoding (medians)"
awk '{ printf "%-10s %-20s %9.1f KB/s %6.2f upd/s p50 %5s p95 %5s ms %6.2f %% CPU %6.2f dB %d/%d\n", $1, $2, $3 / 1024, $4, $5, $6, $7, $8, $9, $10 }' "$work/medians"
echo
# zintra against the peers of each scene, per figure against the better of
# every peer and encoding: latency and CPU against the lowest, bytes against
# the fewest, PSNR against the highest.
awk '
  $2 == "zintra" { zb[$1] = $3; zl[$1] = $5; zp[$1] = $6; zc[$1] = $7; zq[$1] = $8; next }
  $2 == "zintra-s1" { next }
  {
    if ($5 >= 0 && (!($1 in pl) || $5 < pl[$1])) pl[$1] = $5
    if ($6 >= 0 && (!($1 in pp) || $6 < pp[$1])) pp[$1] = $6
    if (!($1 in pc) || $7 < pc[$1]) pc[$1] = $7
    if (!($1 in pb) || $3 < pb[$1]) pb[$1] = $3
    if (!($1 in pq) || $8 > pq[$1]) pq[$1] = $8
  }
  END {
    for (s in zb) {
      if (pl[s] > 0 && zl[s] >= 0) printf "compare.%s.latency_p50_zintra_over_peer: %.2f\n", s, zl[s] / pl[s]
      if (zl[s] >= 0 && pl[s] >= 0) printf "compare.%s.latency_p50_zintra_minus_peer_ms: %.0f\n", s, zl[s] - pl[s]
      if (zp[s] >= 0 && pp[s] >= 0) printf "compare.%s.latency_p95_zintra_minus_peer_ms: %.0f\n", s, zp[s] - pp[s]
      if (pc[s] > 0) printf "compare.%s.cpu_zintra_over_peer: %.2f\n", s, zc[s] / pc[s]
      if (pb[s] > 0) printf "compare.%s.bytes_zintra_over_fewer_peer: %.2f\n", s, zb[s] / pb[s]
      if (s in pq) printf "compare.%s.psnr_zintra_minus_peer_db: %.2f\n", s, zq[s] - pq[s]
    }
  }' "$work/medians" | sort

if [ -n "$perfdir" ]; then
  for scene in $scenes; do
    [ -s "$perfdir/$scene-zintra.data" ] || continue
    echo
    echo "# zintra's CPU time in scene $scene (self time, share of its samples: by library, then by function)"
    for sort in dso dso,symbol; do
      perf report -i "$perfdir/$scene-zintra.data" --comm zintra --no-children --sort "$sort" --percentage relative \
        --percent-limit 2 --stdio -g none 2>/dev/null | grep -v '^#' | grep -v '^$' | awk '{ $1 = $1; print }' | head -n 20
    done
  done
fi
