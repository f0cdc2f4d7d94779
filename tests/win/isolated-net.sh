#!/usr/bin/env bash
# Runs a command in new network and mount namespaces: a loopback interface only, up or
# down, with the hosts and resolver files of tests/win/net, so that no name lookup and no
# packet leaves the machine. "up" also gives the loopback a second address, 127.9.9.9.
#   isolated-net.sh up|down COMMAND [ARGS...]
set -euo pipefail
state=$1
shift
net=$(cd "$(dirname "${BASH_SOURCE[0]}")/net" && pwd)
exec unshare -m -n --propagation unchanged bash -c '
  set -e
  state=$1 net=$2
  shift 2
  mount --bind "$net/hosts" /etc/hosts
  mount --bind "$net/resolv.conf" /etc/resolv.conf
  if [ "$state" = up ]; then
    ip link set lo up
    ip addr add 127.9.9.9/32 dev lo
  fi
  VN_NET=$state exec "$@"
' _ "$state" "$net" "$@"
