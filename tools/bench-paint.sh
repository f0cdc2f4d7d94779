#!/usr/bin/env bash
# Time per WM_PAINT of the preview under Wine (tests/win/bench/paint_bench.cpp): a
# 1920 x 1080 picture letterboxed into the preview of a 1100 x 760 window, median of 200,
# and each part of it alone. Not part of tools/test.sh.
#   tools/bench-paint.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/bench-paint.sh" "$@"; fi
cd "$top"
"$here/build.sh"
source "$here/wine-env.sh"
start_wine_env "$top/build/wine-paint"
ts=$top/build/paint/1080p.ts
"$here/bench-stream.sh" "$ts"
"$here/wine-run.sh" "$top/build/win/bin/vt-paint-bench.exe" "Z:$ts"
