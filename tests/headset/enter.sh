#!/bin/bash
# Runs as the first process of a command's private mount and PID namespace (service.py
# starts it through unshare) and makes the chroot look like the headset:
#   /home/steamos     the test's home folder (VN_ENTER_HOME), bind-mounted
#   /etc/os-release   fixtures/os-release-$VN_ENTER_OS
#   /usr/local/bin    the SteamOS tools that Debian lacks (shims/), minus VN_ENTER_MISSING
#   /var/lib/flatpak  the system-wide Flatpak store (VN_ENTER_SYSTEM, else empty)
#   /run/user/1000    the desktop user's runtime folder; "bus" is a socket with VN_ENTER_BUS
# Arguments: NAME=VALUE... -- COMMAND...: the command runs with exactly that environment.
# Nothing here rewrites the command's text: paths are real mounts.
set -euo pipefail

fail() { echo "headset stand-in: $*" >&2; exit 255; }

mount -t tmpfs -o mode=0755 headset-home /home
mkdir -m 0755 /home/steamos
mount --bind "$VN_ENTER_HOME" /home/steamos

release=$VN_ENTER_FIXTURES/os-release-$VN_ENTER_OS
[ -f "$release" ] || fail "no os-release fixture named $VN_ENTER_OS"
mount --bind "$release" /etc/os-release

mount -t tmpfs -o mode=0755 headset-var-lib /var/lib
mkdir -m 0755 /var/lib/flatpak
if [ -n "$VN_ENTER_SYSTEM" ]; then mount --bind "$VN_ENTER_SYSTEM" /var/lib/flatpak; fi

mount -t tmpfs -o mode=0755 headset-run /run
mkdir -p -m 0755 /run/user
mkdir -m 0700 /run/user/1000
if [ -n "$VN_ENTER_BUS" ]; then
  python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' /run/user/1000/bus
fi

missing=" ${VN_ENTER_MISSING//+/ } "
mount -t tmpfs -o mode=0755 headset-tools /usr/local/bin
for shim in "$VN_ENTER_SHIMS"/*; do
  name=${shim##*/}
  [[ $missing == *" $name "* ]] || ln -s "$shim" "/usr/local/bin/$name"
done
# A Debian tool named as missing is covered by an empty, non-executable file.
for name in $missing; do
  for dir in /usr/bin /bin /usr/sbin /sbin; do
    if [ -e "$dir/$name" ] && [ ! -L "$dir/$name" ]; then
      : >/run/.missing
      mount --bind /run/.missing "$dir/$name"
    fi
  done
done

environment=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do environment+=("$1"); shift; done
shift
home=/home/steamos
for kv in "${environment[@]}"; do [[ $kv == HOME=* ]] && home=${kv#HOME=}; done
cd "$home" 2>/dev/null || cd /

# The command is not the namespace's first process, so that signals reach it as usual;
# it keeps this process's standard input (a background job would get /dev/null).
env -i "${environment[@]}" "$@" <&0 &
child=$!
set +e
wait "$child"
exit $?
