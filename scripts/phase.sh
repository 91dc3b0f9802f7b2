# shellcheck shell=bash
# Sourced by the scripts that make up scripts/test.sh.
# phase NAME CMD...: runs CMD and prints "phase NAME: N s (cpu M s)": its
# wall time and the CPU time (user + system) of the processes it ran, with
# " (failed)" when CMD failed; returns CMD's status. When ZINTRA_PHASE_LOG
# names a file, the line is appended to it too (test.sh's summary).
phase() {
  local name=$1 start=$SECONDS cpu rc=0
  shift
  cpu=$(phase_cpu_ticks)
  "$@" || rc=$?
  phase_done "$name" "$start" "$rc" "$cpu"
  return $rc
}
# phase_done NAME START [STATUS [CPU_TICKS]]: the same line for a phase that
# began when $SECONDS was START (and phase_cpu_ticks was CPU_TICKS).
phase_done() {
  local line="phase $1: $((SECONDS - $2)) s"
  if [ -n "${4:-}" ]; then line+=" (cpu $((($(phase_cpu_ticks) - $4) / $(getconf CLK_TCK))) s)"; fi
  [ "${3:-0}" -eq 0 ] || line+=" (failed)"
  echo "$line"
  if [ -n "${ZINTRA_PHASE_LOG:-}" ]; then echo "$line" >>"$ZINTRA_PHASE_LOG"; fi
}
# CPU time, in clock ticks, of this shell's finished child processes (and
# theirs, once waited for): cutime + cstime of /proc/PID/stat.
phase_cpu_ticks() {
  local s
  s=$(</proc/$$/stat)
  s=${s##*) }
  # shellcheck disable=SC2086
  set -- $s
  echo $((${14} + ${15}))
}
