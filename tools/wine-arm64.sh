#!/usr/bin/env bash
# Runs a command inside a Debian trixie root file system of its own with Wine 10 for arm64
# (wine64:arm64 cannot share a root file system with the amd64 wine64), where every aarch64
# program runs under qemu-aarch64. Wine starts each Windows process by running its loader
# again, so qemu-aarch64 is registered with binfmt_misc (F flag) in an instance of a user
# namespace of its own: nothing outside the command sees it, and it ends with the command.
# The root file system is made on first use beside tools/env.sh's, in its cache folder.
#   tools/wine-arm64.sh COMMAND [ARGS...]        (on the host, as root: a chroot cannot
#                                                 make a user namespace)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
[ -z "${VANTELLE_IN_ENV:-}" ] || { echo "wine-arm64: run on the host, not inside tools/env.sh" >&2; exit 1; }
cache=${VANTELLE_ENV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vantelle-env}
list=$here/wine-arm64-packages.txt
build_root() {
  local tmp=$root.new t0=$SECONDS pkgs
  rm -rf "$tmp"
  echo "wine-arm64: creating the root file system in $root (first use)" >&2
  debootstrap --variant=minbase trixie "$tmp" >"$cache/wine-arm64-debootstrap.log" 2>&1 || {
    tail -20 "$cache/wine-arm64-debootstrap.log" >&2; exit 1; }
  cp /etc/resolv.conf "$tmp/etc/resolv.conf" 2>/dev/null || true
  pkgs=$(grep -v '^#' "$list" | sed '/^$/d' | tr '\n' ' ')
  unshare -m --propagation private bash -c '
    set -e
    r=$1; shift
    mount -t proc proc "$r/proc"
    mount --rbind /dev "$r/dev"
    chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
      DEBIAN_FRONTEND=noninteractive bash -c "
        set -e
        dpkg --add-architecture arm64
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends $*
        apt-get clean
        # The commands of the amd64 wine package, which cannot be installed beside.
        printf \"#!/bin/sh\\nexec /usr/lib/wine/wine64 \\\"\\\$@\\\"\\n\" >/usr/local/bin/wine
        printf \"#!/bin/sh\\nexec /usr/lib/wine/wine64 wineboot \\\"\\\$@\\\"\\n\" >/usr/local/bin/wineboot
        chmod +x /usr/local/bin/wine /usr/local/bin/wineboot
        mkdir /binfmt
      "
  ' _ "$tmp" $pkgs >"$cache/wine-arm64-apt.log" 2>&1 || { tail -30 "$cache/wine-arm64-apt.log" >&2; exit 1; }
  echo "$want" >"$tmp/.vantelle-packages"
  rm -rf "$root"
  mv "$tmp" "$root"
  find "$cache" -maxdepth 1 -name 'wine-arm64-*' -type d -not -name "wine-arm64-$want" -not -name '*.new' \
    -mtime +7 -exec rm -rf {} + 2>/dev/null || true
  echo "wine-arm64: root file system ready in $((SECONDS - t0)) s" >&2
}

# One root file system per package list and way of making it.
want=$( { grep -v '^#' "$list" | sed '/^$/d' | sort; declare -f build_root; } | sha256sum | cut -c1-16)
root=$cache/wine-arm64-$want
if [ "$(cat "$root/.vantelle-packages" 2>/dev/null)" != "$want" ]; then
  command -v debootstrap >/dev/null || { echo "wine-arm64: tools/env.sh installs debootstrap first" >&2; exit 1; }
  mkdir -p "$cache"
  exec 9>"$cache/.lock-wine-arm64"
  flock 9
  [ "$(cat "$root/.vantelle-packages" 2>/dev/null)" = "$want" ] || build_root
  flock -u 9
fi

touch "$root"
[ $# -gt 0 ] || set -- bash
cwd=$(pwd)
case "$cwd" in "$top"|"$top"/*) ;; *) cwd=$top ;; esac

# The ELF header of an aarch64 program, and the bytes of it that are compared.
magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
exec unshare --user --map-root-user --mount --pid --fork --propagation private bash -c '
  set -e
  r=$1 top=$2 cwd=$3 magic=$4 mask=$5; shift 5
  mount -t binfmt_misc binfmt_misc "$r/binfmt"
  echo ":vantelle-aarch64:M::$magic:$mask:$r/usr/bin/qemu-aarch64:F" >"$r/binfmt/register"
  mount -t proc proc "$r/proc"
  mount --rbind /dev "$r/dev"
  mount --rbind /sys "$r/sys"
  mount -t tmpfs tmpfs "$r/tmp"
  mkdir -p "$r$top"
  mount --bind "$top" "$r$top"
  # Debian marks its arm64 Wine for branch target identification, but Wine enters its
  # system-call dispatchers by plain indirect branches: on a processor with BTI (qemu'"'"'s
  # default) each entry traps as an illegal instruction. Neoverse N1 has none.
  # Settings of the project (VANTELLE_*) come in, and nothing else of the caller, as in tools/env.sh.
  own=()
  for name in $(compgen -e); do
    case $name in VANTELLE_IN_ENV) ;; VANTELLE_*) own+=("$name=${!name}") ;; esac
  done
  exec chroot "$r" /usr/bin/env -i \
    PATH=/usr/local/bin:/usr/lib/wine:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root LANG=C.UTF-8 \
    TERM="${TERM:-dumb}" CI="${CI:-}" "${own[@]}" VANTELLE_IN_ENV=wine-arm64 \
    QEMU_CPU=neoverse-n1 bash -c "cd \"\$0\" && exec \"\$@\"" "$cwd" "$@"
' _ "$root" "$top" "$cwd" "$magic" "$mask" "$@"
