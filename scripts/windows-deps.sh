#!/usr/bin/env bash
# Cross-builds the Windows (MinGW-w64, x86-64) dependencies Debian does not
# ship, from Debian's own source packages, into a cache outside the checkout:
#
#   ${ZINTRA_CACHE:-$HOME/.cache/zintra}/mingw-deps/
#     openssl-<debian version>-<recipe hash>/        static libssl + libcrypto
#     libjpeg-turbo-<debian version>-<recipe hash>/  static libjpeg (libjpeg 6b API)
#     zlib-<debian version>-<recipe hash>/           static libz
#     headers/   only boost/ and nlohmann/ (links into the -dev packages)
#
# The version is the one of the source package actually fetched and built;
# the hash covers the build options and the cross toolchain's versions. A
# dependency is built in a temporary folder and moved into the cache whole.
#
# Usage: scripts/windows-deps.sh OUT_ENV_FILE
#   Writes ZINTRA_WIN_OPENSSL, ZINTRA_WIN_JPEG, ZINTRA_WIN_HEADERS and
#   ZINTRA_WIN_ZLIB to OUT_ENV_FILE (shell syntax; ZINTRA_WIN_ZLIB exported,
#   cmake/mingw-w64.cmake reads it). Called by scripts/build-windows.sh,
#   which installs the tools first.
# Environment: ZINTRA_CACHE, ZINTRA_JOBS (default: nproc),
#   ZINTRA_WIN_LOG_DIR (build logs; default: a temporary folder).
set -euo pipefail

out_env=${1:?usage: windows-deps.sh OUT_ENV_FILE}
cache=${ZINTRA_CACHE:-$HOME/.cache/zintra}
deps=$cache/mingw-deps
jobs=${ZINTRA_JOBS:-$(nproc)}
log_dir=${ZINTRA_WIN_LOG_DIR:-$(mktemp -d "${TMPDIR:-/tmp}/zintra-deps-logs.XXXXXX")}
triple=x86_64-w64-mingw32
cc=$triple-gcc-posix
# Bump when a build recipe below changes in a way the options do not show.
recipe_rev=1
# A version that could not be fetched is not tried again for this long.
unfetchable_ttl_min=$((24 * 60))

say() { echo "windows-deps: $*"; }
die() { echo "windows-deps: error: $*" >&2; exit 1; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# run LOG CMD...: appends CMD's output to LOG; on failure shows its tail, exits.
run() {
  local log=$1; shift
  echo "+ [$(date +%T)] $*" >>"$log"
  if ! "$@" >>"$log" 2>&1; then
    echo "windows-deps: failed: $* (log: $log)" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}

for tool in "$cc" "$triple-windres" "$triple-ar" "$triple-ranlib" nasm perl make cmake ninja \
    apt-get apt-cache dpkg-source flock sha256sum; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/build-windows.sh installs it)"
done

mkdir -p "$deps" "$deps/.unfetchable" "$log_dir"
# One builder at a time per cache.
exec 9>"$deps/.lock"
flock 9
# Staging folders left by an interrupted run (none can be in use: we hold the lock).
rm -rf "$deps"/.stage-*

tmp=$(mktemp -d "${TMPDIR:-/tmp}/zintra-deps.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# --- Debian source packages ------------------------------------------------

apt_updated=0
apt_update() {
  [ "$apt_updated" = 1 ] && return 0
  run "$log_dir/apt-update.log" as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  apt_updated=1
}

# Lets apt fetch source packages: adds deb-src to the Types of the existing
# deb822 sources files (no new source is written).
ensure_deb_src() {
  local f changed=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    if grep -qE '^Types:[[:space:]]*deb[[:space:]]*$' "$f"; then
      as_root sed -i -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$f"
      changed=1
    fi
  done
  if [ "$changed" = 1 ]; then
    say "enabled deb-src in the apt sources"
    apt_update
  fi
}

# Sets versions to those of source package $1 known to apt, newest first.
source_versions() {
  local name=$1 v i vs=()
  mapfile -t vs < <(apt-cache showsrc "$name" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u)
  if [ ${#vs[@]} -eq 0 ] && [ "$apt_updated" = 0 ]; then
    apt_update
    mapfile -t vs < <(apt-cache showsrc "$name" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -u)
  fi
  versions=()
  for v in "${vs[@]}"; do   # insertion sort, Debian version order
    i=${#versions[@]}
    versions+=("$v")
    while [ "$i" -gt 0 ] && dpkg --compare-versions "${versions[i-1]}" lt "$v"; do
      versions[i]=${versions[i-1]}; i=$((i - 1))
    done
    versions[i]=$v
  done
}

# Folder-name form of a Debian version (no ':' or '~').
version_key() { printf '%s' "$1" | sed 's/[^A-Za-z0-9.+-]/_/g'; }

toolchain_id() {
  dpkg-query -W -f='${Package}=${Version} ' gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix \
    mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 2>/dev/null || true
}

recipe_hash() { printf '%s\n' "rev=$recipe_rev" "$@" | sha256sum | cut -c1-12; }

# fetch_source NAME VERSION DIR LOG: downloads the source package into DIR,
# unpacks it (Debian patches applied) into DIR/src and writes its version to
# DIR/version. Returns 1 if it cannot be fetched.
fetch_source() {
  local name=$1 version=$2 dir=$3 log=$4
  mkdir -p "$dir"
  echo "+ apt-get source --download-only $name=$version" >>"$log"
  if ! (cd "$dir" && apt-get source -q --download-only "$name=$version") >>"$log" 2>&1; then
    return 1
  fi
  local dsc
  dsc=$(ls "$dir"/*.dsc)
  run "$log" dpkg-source -x "$dsc" "$dir/src"
  # The version comes from the source package in hand.
  awk '/^Version:/ {print $2; exit}' "$dsc" >"$dir/version"
}

# ensure_dep NAME HASH BUILD_FUNCTION: sets dep_prefix to a cached build of
# the newest fetchable source version, building it if needed.
ensure_dep() {
  local name=$1 hash=$2 build=$3
  local log=$log_dir/$name.log
  local v final marker work got
  source_versions "$name"
  [ ${#versions[@]} -gt 0 ] || say "no source versions of $name known to apt"
  for v in "${versions[@]}"; do
    final=$deps/$name-$(version_key "$v")-$hash
    if [ -f "$final/.zintra-dep" ]; then
      dep_prefix=$final
      say "$name $v (cached)"
      return 0
    fi
    marker=$deps/.unfetchable/$name-$(version_key "$v")
    if [ -n "$(find "$marker" -mmin -"$unfetchable_ttl_min" 2>/dev/null)" ]; then
      continue
    fi
    work=$tmp/$name-$(version_key "$v")
    if ! fetch_source "$name" "$v" "$work" "$log"; then
      say "$name $v: source not fetchable, trying the next version"
      touch "$marker"
      continue
    fi
    got=$(cat "$work/version")
    final=$deps/$name-$(version_key "$got")-$hash
    if [ -f "$final/.zintra-dep" ]; then
      dep_prefix=$final
      say "$name $got (cached)"
      return 0
    fi
    say "$name $got: building (log: $log)"
    local stage
    stage=$(mktemp -d "$deps/.stage-$name.XXXXXX")
    # Built with the final prefix, installed under $stage, then moved in whole.
    "$build" "$work/src" "$work/build" "$final" "$stage" "$log"
    [ -d "$stage$final" ] || die "$name: nothing installed under $stage$final"
    printf 'name=%s\nversion=%s\nhash=%s\n' "$name" "$got" "$hash" >"$stage$final/.zintra-dep"
    rm -rf "$final"
    mv -T "$stage$final" "$final"
    rm -rf "$stage" "$work"
    dep_prefix=$final
    return 0
  done
  # Nothing fetchable: fall back to the newest build already cached.
  local best="" bestv="" d cv
  for d in "$deps/$name"-*-"$hash"; do
    [ -f "$d/.zintra-dep" ] || continue
    cv=$(sed -n 's/^version=//p' "$d/.zintra-dep")
    if [ -z "$bestv" ] || dpkg --compare-versions "$cv" gt "$bestv"; then best=$d; bestv=$cv; fi
  done
  [ -n "$best" ] || die "$name: no source version could be fetched (log: $log; deb-src needs to be in the Types of /etc/apt/sources.list.d/*.sources)"
  say "$name $bestv (cached; no newer source fetchable)"
  dep_prefix=$best
}

# --- OpenSSL 3: static libcrypto + libssl ------------------------------------

# Run-time paths compiled into libcrypto: with the build prefix they would
# point at a folder any Windows user may create (C:\root\...). no-dso already
# stops engines and providers being loaded from disk; the configuration file
# is looked for where only administrators write.
openssl_dirs=(
  "OPENSSLDIR=C:/Program Files/Common Files/SSL"
  "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3"
  "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules"
)
# Static, TLS-client oriented (Debian's default security level); algorithms
# and subsystems nobody here uses are left out to keep the build short.
openssl_opts=(mingw64 no-shared no-dso no-tests -DOPENSSL_TLS_SECURITY_LEVEL=2
  no-engine no-legacy no-cmp no-ts no-srp no-gost no-sm2 no-sm3 no-sm4
  no-aria no-idea no-seed no-mdc2 no-whirlpool no-ec2m)

build_openssl() {
  local src=$1 build=$2 prefix=$3 stage=$4 log=$5
  local opts=("${openssl_opts[@]}")
  # Documentation is never built here (only build_libs/install_dev run);
  # newer releases also accept no-docs.
  if grep -qE '^[[:space:]]*"docs",' "$src/Configure"; then opts+=(no-docs); fi
  mkdir -p "$build"
  (cd "$build" && run "$log" perl "$src/Configure" "${opts[@]}" \
    --prefix="$prefix" --libdir=lib \
    CC="$cc" AR="$triple-ar" RANLIB="$triple-ranlib" RC="$triple-windres")
  run "$log" make -C "$build" -j"$jobs" "${openssl_dirs[@]}" build_libs
  run "$log" make -C "$build" "${openssl_dirs[@]}" DESTDIR="$stage" install_dev
  [ -f "$stage$prefix/lib/libcrypto.a" ] && [ -f "$stage$prefix/lib/libssl.a" ] \
    || die "openssl: static libraries missing after install (log: $log)"
}

# --- libjpeg-turbo: static libjpeg (libjpeg 6b API, SIMD) ---------------------

jpeg_opts=(
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=AMD64
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_RC_COMPILER="$triple-windres"
  -DCMAKE_AR="$(command -v "$triple-ar")" -DCMAKE_RANLIB="$(command -v "$triple-ranlib")"
  -DCMAKE_ASM_NASM_COMPILER=nasm
  -DCMAKE_FIND_ROOT_PATH="/usr/$triple"
  -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
  -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
  -DREQUIRE_SIMD=ON
)

build_jpeg() {
  local src=$1 build=$2 prefix=$3 stage=$4 log=$5
  run "$log" cmake -S "$src" -B "$build" -G Ninja "${jpeg_opts[@]}" -DCMAKE_INSTALL_PREFIX="$prefix"
  run "$log" cmake --build "$build" -j "$jobs"
  run "$log" env DESTDIR="$stage" cmake --install "$build"
  [ -f "$stage$prefix/lib/libjpeg.a" ] || die "libjpeg-turbo: libjpeg.a missing after install (log: $log)"
}

# --- zlib: static libz ----------------------------------------------------------

# Debian's zlib source has no win32/ Makefile: the library's C files are
# compiled and archived directly (the gz* file functions included).
zlib_sources=(adler32 compress crc32 deflate gzclose gzlib gzread gzwrite
  infback inffast inflate inftrees trees uncompr zutil)
zlib_cflags=(-O2 -Wall)

build_zlib() {
  local src=$1 build=$2 prefix=$3 stage=$4 log=$5
  local f objs=()
  mkdir -p "$build"
  for f in "${zlib_sources[@]}"; do
    run "$log" "$cc" "${zlib_cflags[@]}" -c "$src/$f.c" -o "$build/$f.o"
    objs+=("$build/$f.o")
  done
  run "$log" "$triple-ar" rcs "$build/libz.a" "${objs[@]}"
  mkdir -p "$stage$prefix/include" "$stage$prefix/lib"
  cp "$src/zlib.h" "$src/zconf.h" "$stage$prefix/include/"
  cp "$build/libz.a" "$stage$prefix/lib/"
  [ -f "$stage$prefix/lib/libz.a" ] || die "zlib: libz.a missing after install (log: $log)"
}

# --- header-only libraries ---------------------------------------------------

# A folder holding only boost/ and nlohmann/ from the Debian -dev packages,
# so the cross compiler never sees the rest of the host's /usr/include.
ensure_headers() {
  local dir=$deps/headers h
  mkdir -p "$dir"
  for h in boost nlohmann; do
    [ -d "/usr/include/$h" ] || die "/usr/include/$h is missing (libboost-dev / nlohmann-json3-dev)"
    [ "$(readlink "$dir/$h" 2>/dev/null)" = "/usr/include/$h" ] || ln -sfn "/usr/include/$h" "$dir/$h"
  done
  headers_dir=$dir
}

# -----------------------------------------------------------------------------

ensure_deb_src
tc=$(toolchain_id)

ensure_dep openssl "$(recipe_hash openssl "$cc" "${openssl_opts[*]}" "${openssl_dirs[*]}" "$tc")" build_openssl
openssl_prefix=$dep_prefix

ensure_dep libjpeg-turbo "$(recipe_hash libjpeg-turbo "${jpeg_opts[*]}" "$tc" "$(nasm -v)")" build_jpeg
jpeg_prefix=$dep_prefix

ensure_dep zlib "$(recipe_hash zlib "${zlib_sources[*]}" "${zlib_cflags[*]}" "$tc")" build_zlib
zlib_prefix=$dep_prefix

ensure_headers

{
  printf 'ZINTRA_WIN_OPENSSL=%q\n' "$openssl_prefix"
  printf 'ZINTRA_WIN_JPEG=%q\n' "$jpeg_prefix"
  printf 'ZINTRA_WIN_HEADERS=%q\n' "$headers_dir"
  printf 'export ZINTRA_WIN_ZLIB=%q\n' "$zlib_prefix"
} >"$out_env"
