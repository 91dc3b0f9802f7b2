#!/usr/bin/env bash
# Proves the README's set-up on a stock Debian 12: makes a clean root with
# debootstrap under /tmp, clones the checkout's HEAD into it, chroots and runs
# scripts/setup.sh, the web build (scripts/build-web.sh) and the pages' unit
# tests, all with Debian 12's own Node.js. Run by hand, as root (minutes; it
# downloads a base system and the build's packages). Not part of test.sh.
#
#   scripts/check-fresh-debian.sh [--native] [--keep] [--root DIR]
#     --native    also runs ./scripts/test.sh quick inside (native build, its
#                 suites, the page tests: much longer)
#     --keep      leaves the root in place (its path is printed)
#     --root DIR  uses a root kept by an earlier run instead of a new one
#
# Only committed work is checked (git clone of HEAD). The packages come from
# the mirror the host's own apt sources name (read at run time), or
# debootstrap's default. Services are not started inside the root
# (policy-rc.d), and /proc, /sys, /dev are unmounted on exit. Extra CA
# certificates of the host (/usr/local/share/ca-certificates: a network that
# inspects TLS) are trusted inside too.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
native=0 keep=0 root=""
while [ $# -gt 0 ]; do
  case "$1" in
    --native) native=1 ;;
    --keep) keep=1 ;;
    --root) root=${2:?--root needs a folder}; keep=1; shift ;;
    *) echo "usage: $0 [--native] [--keep] [--root DIR]" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "check-fresh-debian: run as root (debootstrap, chroot, mount)" >&2; exit 1; }
command -v debootstrap >/dev/null || ./scripts/setup.sh debootstrap >/dev/null

# The host's Debian mirror (deb822 or one-line sources), else debootstrap's default.
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)\/\{0,1\}[[:space:]]*$/\1/p' \
  /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n 1 || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $2 ~ /\/debian\/?$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)

made=0
if [ -z "$root" ]; then
  root=$(mktemp -d /tmp/zintra-fresh-debian.XXXXXX)
  chmod 755 "$root"  # apt's _apt user reads its downloads there
  made=1
elif [ ! -x "$root/usr/bin/apt-get" ]; then
  echo "check-fresh-debian: $root is not a root made by this script" >&2; exit 1
fi
root=$(cd "$root" && pwd)
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  if [ "$keep" = 1 ] || [ "$made" = 0 ]; then echo "check-fresh-debian: root kept in $root"; else rm -rf --one-file-system "$root"; fi
}
trap cleanup EXIT
mnt() {  # mnt TARGET MOUNT-ARGS...
  local target=$root$1; shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

t0=$SECONDS
if [ "$made" = 1 ]; then
  echo "check-fresh-debian: debootstrap bookworm into $root${mirror:+ from $mirror}"
  debootstrap --variant=minbase bookworm "$root" ${mirror:+"$mirror"} >"$root.debootstrap.log" 2>&1 ||
    { tail -n 30 "$root.debootstrap.log"; exit 1; }
  rm -f "$root.debootstrap.log"
  echo "check-fresh-debian: base system in $((SECONDS - t0)) s"
else
  echo "check-fresh-debian: reusing $root"
fi

# Debian's own sources as the host has them (updates and security included);
# no other source (e.g. a newer Node.js) is carried over.
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/debian.sources"
  : >"$root/etc/apt/sources.list"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
mkdir -p "$root/usr/local/share/ca-certificates"
cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/" 2>/dev/null || true
rm -rf "$root/zintra"
git clone -q --no-hardlinks "$repo" "$root/zintra"
git -C "$root/zintra" log -1 --format='check-fresh-debian: checking %h %s'

mnt /proc -t proc proc
mnt /sys -t sysfs sysfs
mnt /dev --bind /dev
mnt /dev/pts --bind /dev/pts

inner='set -euo pipefail
cd /zintra
phase() { local name=$1 s=$SECONDS; shift; "$@"; echo "phase $name: $((SECONDS - s)) s"; }
phase setup ./scripts/setup.sh
update-ca-certificates >/dev/null 2>&1 || true
echo "node $(node --version), npm $(npm --version), $(. /etc/os-release; echo "$PRETTY_NAME")"
phase web-build ./scripts/build-web.sh
phase web-test ./scripts/node-test.sh web/test/
if [ "$ZINTRA_CHECK_NATIVE" = 1 ]; then phase test-quick ./scripts/test.sh quick; fi'
status=0
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 TERM=dumb ZINTRA_CHECK_NATIVE=$native NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
  bash -c "$inner" || status=$?
echo "check-fresh-debian: $([ $status -eq 0 ] && echo ok || echo "FAILED ($status)") in $((SECONDS - t0)) s"
exit $status
