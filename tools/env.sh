#!/usr/bin/env bash
# Runs a command inside the project's Debian trixie root file system (Wine 10,
# mingw-w64, cmake, ffmpeg...). The root file system is made on first use and
# kept in a cache folder outside the checkout; it is rebuilt when the package
# list changes. The checkout is bind-mounted at its own path, in a private mount
# namespace, so nothing stays mounted when the command ends.
#
#   tools/env.sh COMMAND [ARGS...]
#
# VANTELLE_ENV_CACHE overrides the cache folder (default ~/.cache/vantelle-env). The
# command gets the caller's VANTELLE_* settings, TERM and CI, and nothing else of the caller.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
cache=${VANTELLE_ENV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantelle-env}
list=$here/env-packages.txt
want=$(grep -v '^#' "$list" | sed '/^$/d' | sort | sha256sum | cut -c1-16)
# One root file system per package list, so checkouts with different lists can coexist.
root=$cache/trixie-$want

need_host() {
  local missing=()
  command -v debootstrap >/dev/null || missing+=(debootstrap)
  command -v unshare >/dev/null || missing+=(util-linux)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "env: installing ${missing[*]} on the host" >&2
    apt-get update -qq >&2
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
  fi
}

build_root() {
  need_host
  local tmp=$root.new
  rm -rf "$tmp"
  mkdir -p "$cache"
  local t0=$SECONDS
  echo "env: creating the trixie root file system in $root (first use)" >&2
  debootstrap --variant=minbase trixie "$tmp" >"$cache/debootstrap.log" 2>&1 || {
    tail -20 "$cache/debootstrap.log" >&2; exit 1; }
  cp /etc/resolv.conf "$tmp/etc/resolv.conf" 2>/dev/null || true
  # The Arm64 Windows toolchain is made from the suite's own source packages.
  sed -n 's/^deb /deb-src /p' "$tmp/etc/apt/sources.list" >"$tmp/etc/apt/sources.list.d/deb-src.list"
  local pkgs
  pkgs=$(grep -v '^#' "$list" | sed '/^$/d' | tr '\n' ' ')
  unshare -m --propagation private bash -c '
    set -e
    r=$1; shift
    mount -t proc proc "$r/proc"
    mount --rbind /dev "$r/dev"
    mount --rbind /sys "$r/sys"
    chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      DEBIAN_FRONTEND=noninteractive bash -c "
        set -e
        dpkg --add-architecture i386 || true
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends $*
        update-alternatives --set x86_64-w64-mingw32-g++ /usr/bin/x86_64-w64-mingw32-g++-posix
        update-alternatives --set x86_64-w64-mingw32-gcc /usr/bin/x86_64-w64-mingw32-gcc-posix
        apt-get clean
      "
  ' _ "$tmp" $pkgs >"$cache/apt.log" 2>&1 || { tail -30 "$cache/apt.log" >&2; exit 1; }
  echo "$want" >"$tmp/.vantelle-packages"
  rm -rf "$root"
  mv "$tmp" "$root"
  # Drop root file systems of other package lists not used for a week.
  find "$cache" -maxdepth 1 -name 'trixie-*' -not -name "trixie-$want" -not -name '*.new' \
    -mtime +7 -exec rm -rf {} + 2>/dev/null || true
  echo "env: root file system ready in $((SECONDS - t0)) s" >&2
}

if [ "$(cat "$root/.vantelle-packages" 2>/dev/null)" != "$want" ]; then
  # One creator at a time; others wait and then reuse its result.
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  if [ "$(cat "$root/.vantelle-packages" 2>/dev/null)" != "$want" ]; then
    build_root
  fi
  flock -u 9
fi

touch "$root"
[ $# -gt 0 ] || set -- bash
cwd=$(pwd)
case "$cwd" in "$top"|"$top"/*) ;; *) cwd=$top ;; esac

exec unshare -m --propagation private bash -c '
  set -e
  r=$1 top=$2 cwd=$3; shift 3
  mount -t proc proc "$r/proc"
  mount --rbind /dev "$r/dev"
  mount --rbind /sys "$r/sys"
  mount -t tmpfs tmpfs "$r/tmp"
  mkdir -p "$r$top"
  mount --bind "$top" "$r$top"
  # Settings of the project (VANTELLE_*) come in, and nothing else of the caller.
  own=()
  for name in $(compgen -e); do
    case $name in VANTELLE_IN_ENV) ;; VANTELLE_*) own+=("$name=${!name}") ;; esac
  done
  exec chroot "$r" /usr/bin/env -i \
    PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" CI="${CI:-}" "${own[@]}" VANTELLE_IN_ENV=1 \
    bash -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
' _ "$root" "$top" "$cwd" "$@"
