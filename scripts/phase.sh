# shellcheck shell=bash
# Sourced by the scripts that make up scripts/test.sh.
# phase NAME CMD...: runs CMD and prints "phase NAME: N s" (wall time), with
# " (failed)" when CMD failed; returns CMD's status. When ZINTRA_PHASE_LOG
# names a file, the line is appended to it too (test.sh's summary).
phase() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  phase_done "$name" "$start" "$rc"
  return $rc
}
# phase_done NAME START [STATUS]: the same line for a phase that began when
# $SECONDS was START.
phase_done() {
  local line="phase $1: $((SECONDS - $2)) s"
  [ "${3:-0}" -eq 0 ] || line+=" (failed)"
  echo "$line"
  if [ -n "${ZINTRA_PHASE_LOG:-}" ]; then echo "$line" >>"$ZINTRA_PHASE_LOG"; fi
}
