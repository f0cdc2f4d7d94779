#!/usr/bin/env bash
# Runs a command on an Xvfb display of its own with the given screen size, so that the
# window tests see only their own windows and the work area they chose.
#   own-display.sh WIDTHxHEIGHT COMMAND [ARGS...]
set -euo pipefail
size=$1
shift
fd_file=$(mktemp)
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fd_file" >"${VT_XVFB_LOG:-/dev/null}" 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true; rm -f "$fd_file"' EXIT
for _ in $(seq 100); do [ -s "$fd_file" ] && break; sleep 0.1; done
export DISPLAY=:$(head -n1 "$fd_file")
status=0
"$@" || status=$?
kill -0 $xvfb 2>/dev/null || echo "own-display.sh: Xvfb on $DISPLAY ended before the command did" >&2
exit $status
