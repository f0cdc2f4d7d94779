#!/usr/bin/env bash
# Runs a command in a network of its own (isolated-net.sh up: loopback with 127.0.0.1 and
# 127.9.9.9) with a stand-in headset service of its own, so that the live sessions of one
# ctest entry (the session check binds the default UDP port) never meet another's, nor
# another test run's on the same machine.
#   own-network.sh COMMAND [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/../../.." && pwd)
exec bash "$here/../isolated-net.sh" up bash -c '
  top=$1
  shift
  source "$top/tools/wine-env.sh"
  dir=$(mktemp -d)
  start_headset_service "$dir"
  status=0
  "$@" || status=$?
  kill "$HEADSET_PID" 2>/dev/null || true
  wait "$HEADSET_PID" 2>/dev/null || true
  if [ $status -ne 0 ] && [ -f "$dir/headset.log" ]; then echo "--- stand-in headset log"; tail -n 40 "$dir/headset.log"; fi
  rm -rf "$dir"
  exit $status
' _ "$top" "$@"
