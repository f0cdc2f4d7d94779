#!/usr/bin/env bash
# Time per WM_PAINT of the preview under Wine (tests/win/bench/paint_bench.cpp): a
# 1920 x 1080 picture letterboxed into the preview of a 1100 x 760 window, median of 200.
# Not part of tools/test.sh.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/bench-paint.sh" "$@"; fi
cd "$top"
"$here/build.sh"
source "$here/wine-env.sh"
start_wine_env "$top/build/wine-paint"
dir=$top/build/paint
mkdir -p "$dir"
ts=$dir/1080p.ts
if [ ! -s "$ts" ]; then
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 1 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mpegts "$ts.part"
  mv "$ts.part" "$ts"
fi
"$here/wine-run.sh" "$top/build/win/bin/vt-paint-bench.exe" "Z:$ts"
