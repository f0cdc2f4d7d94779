#!/usr/bin/env bash
# The virtual camera's push under Wine (tests/win/bench/camera_push.cpp): a 1920 x 1080
# picture into the 1280 x 720 mailbox, median of 500, and the window timer's whole push of
# a decoded picture. Not part of tools/test.sh.
#   tools/bench-camera-push.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/bench-camera-push.sh" "$@"; fi
cd "$top"
"$here/build.sh"
source "$here/wine-env.sh"
start_wine_env "$top/build/wine-camera-push"
ts=$top/build/camera-push/1080p.ts
"$here/bench-stream.sh" "$ts"
"$here/wine-run.sh" "$top/build/win/camera/vt-camera-push.exe" "Z:$ts"
