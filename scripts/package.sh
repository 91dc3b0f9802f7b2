#!/usr/bin/env bash
# Builds the Debian package of the relay (dpkg-deb) from what the build left:
# build/zintra-relay, the pages in web/dist and, when built,
# build-windows/Zintra.exe. Installs to /usr/bin, /usr/share/zintra, the unit
# to /lib/systemd/system and the options to /etc/default/zintra-relay.
#   scripts/package.sh [OUT_DIR]      (default: build/package)
# ZINTRA_PACKAGE_CHECK=1 then checks the package without installing it: its
# listing, the unit (systemd-analyze verify), and the relay started from the
# unpacked tree, answering /zintra/healthz and serving the pages.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/package}
relay=build/zintra-relay
pages=web/dist
exe=build-windows/Zintra.exe
[ -x "$relay" ] || { echo "package: $relay is missing (scripts/build.sh)" >&2; exit 1; }
[ -f "$pages/index.html" ] || { echo "package: $pages is missing (scripts/build-web.sh)" >&2; exit 1; }

version=$(sed -n 's/^project(zintra VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
version=${version:-0.0.0}
arch=$(dpkg --print-architecture)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT

install -D -m 0755 "$relay" "$root/usr/bin/zintra-relay"
strip --strip-unneeded "$root/usr/bin/zintra-relay"
mkdir -p "$root/usr/share/zintra/pages"
cp -r "$pages"/. "$root/usr/share/zintra/pages/"
if [ -f "$exe" ]; then
  install -m 0644 "$exe" "$root/usr/share/zintra/Zintra.exe"
else
  echo "package: $exe not built; the package offers no Windows download" >&2
fi
install -D -m 0644 packaging/zintra-relay.service "$root/lib/systemd/system/zintra-relay.service"
install -D -m 0644 packaging/zintra-relay.default "$root/etc/default/zintra-relay"
install -D -m 0644 relay/README.md "$root/usr/share/doc/zintra-relay/README.md"
find "$root/usr/share" -type d -exec chmod 0755 {} +
find "$root/usr/share" -type f -exec chmod 0644 {} +

depends=$(dpkg-shlibdeps -O -e"$root/usr/bin/zintra-relay" 2>/dev/null | sed -n 's/^shlibs:Depends=//p' || true)
if [ -z "$depends" ]; then
  # Without dpkg-dev's tool: the packages of the libraries it links.
  depends=libc6
  for lib in $(ldd "$relay" | awk '/=>/ {print $3}'); do
    owner=$(dpkg -S "$lib" 2>/dev/null || dpkg -S "/usr$lib" 2>/dev/null || dpkg -S "$(readlink -f "$lib")" 2>/dev/null || true)
    owner=${owner%%:*}
    case ", $depends, " in *", $owner, "*) ;; *) [ -z "$owner" ] || depends+=", $owner" ;; esac
  done
fi
mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<CONTROL
Package: zintra-relay
Version: $version
Architecture: $arch
Maintainer: Zintra developers <zintra@localhost>
Section: net
Priority: optional
Depends: $depends
Description: Zintra relay server
 Pairs Zintra hosts and viewers in rooms and forwards their end-to-end
 encrypted messages without reading them; serves the viewer and helper pages
 and the Windows program. Runs as a hardened systemd service.
CONTROL
echo "/etc/default/zintra-relay" >"$root/DEBIAN/conffiles"
cat >"$root/DEBIAN/postinst" <<'POSTINST'
#!/bin/sh
set -e
if [ "$1" = configure ] && [ -d /run/systemd/system ]; then
  systemctl daemon-reload >/dev/null || true
  systemctl enable zintra-relay.service >/dev/null || true
  systemctl restart zintra-relay.service || true
fi
POSTINST
cat >"$root/DEBIAN/prerm" <<'PRERM'
#!/bin/sh
set -e
if [ -d /run/systemd/system ]; then
  systemctl stop zintra-relay.service >/dev/null || true
fi
PRERM
chmod 0755 "$root/DEBIAN/postinst" "$root/DEBIAN/prerm"

mkdir -p "$out"
deb="$out/zintra-relay_${version}_${arch}.deb"
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
echo "package: $deb ($(stat -c %s "$deb") bytes)"

[ "${ZINTRA_PACKAGE_CHECK:-0}" = 1 ] || exit 0

# The listing holds what the unit starts.
listing=$(dpkg-deb -c "$deb")
for want in ./usr/bin/zintra-relay ./usr/share/zintra/pages/index.html ./lib/systemd/system/zintra-relay.service \
  ./etc/default/zintra-relay; do
  grep -q " $want\$" <<<"$listing" || { echo "package: $want missing from $deb" >&2; exit 1; }
done
unpacked=$(mktemp -d)
relay_pid=""
trap 'rm -rf "$root" "$unpacked"; [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null || true' EXIT
dpkg -x "$deb" "$unpacked"
# The unit as systemd reads it, with its binary at the unpacked path.
if command -v systemd-analyze >/dev/null 2>&1; then
  unit_dir=$(mktemp -d)
  sed "s|/usr/bin/zintra-relay|$unpacked/usr/bin/zintra-relay|" "$unpacked/lib/systemd/system/zintra-relay.service" \
    >"$unit_dir/zintra-relay.service"
  systemd-analyze verify "$unit_dir/zintra-relay.service"
  rm -rf "$unit_dir"
else
  echo "package: systemd-analyze not found, unit not verified" >&2
fi
# Started from the unpacked tree, as the unit would, on a port the system
# picks (the relay says which on its first line).
download=()
[ ! -f "$unpacked/usr/share/zintra/Zintra.exe" ] || download=(--download-exe "$unpacked/usr/share/zintra/Zintra.exe")
"$unpacked/usr/bin/zintra-relay" --listen 127.0.0.1:0 --pages "$unpacked/usr/share/zintra/pages" \
  "${download[@]}" >"$unpacked/relay.out" 2>"$unpacked/relay.log" &
relay_pid=$!
health="" port=""
for _ in $(seq 1 100); do
  [ -n "$port" ] || port=$(sed -n 's|.*http://127\.0\.0\.1:\([0-9]*\)/zintra/.*|\1|p' "$unpacked/relay.out")
  [ -z "$port" ] || health=$(curl -fsS "http://127.0.0.1:$port/zintra/healthz" 2>/dev/null || true)
  [ "$health" = ok ] && break
  sleep 0.1
done
[ "$health" = ok ] || { echo "package: the unpacked relay did not answer /zintra/healthz" >&2; cat "$unpacked/relay.log" >&2; exit 1; }
curl -fsS "http://127.0.0.1:$port/zintra/" | grep -qi '<html' || { echo "package: pages not served" >&2; exit 1; }
kill -TERM "$relay_pid"
wait "$relay_pid" || { echo "package: the relay did not end cleanly on SIGTERM" >&2; exit 1; }
relay_pid=""
echo "package: checked (listing, unit, relay started from the unpacked tree)"
