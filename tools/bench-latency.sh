#!/usr/bin/env bash
# The PC side's added latency of the live path under Wine: datagram received, picture
# stored (tests/win/bench/live_latency.cpp), for streams encoded as the headset does it at
# 1280 x 720 and 1920 x 1080, 30 frames per second. Not part of tools/test.sh.
#   tools/bench-latency.sh [SECONDS]      (default 20 s of stream per size)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/bench-latency.sh" "$@"; fi
cd "$top"
length=${1:-20}
"$here/build.sh"
source "$here/wine-env.sh"
start_wine_env "$top/build/wine-latency"
dir=$top/build/latency
mkdir -p "$dir"
for size in 1280x720 1920x1080; do
  ts=$dir/$size-$length.ts
  if [ ! -s "$ts" ]; then
    # The headset's encoder settings (stream.sh with the default settings, 30 frames per
    # second) and its tee's whole 1316-byte datagrams, AAC audio beside.
    ffmpeg -v error -nostdin -y -f lavfi -i "testsrc2=size=$size:rate=30" \
      -f lavfi -i sine=frequency=440:sample_rate=48000 -t "$length" -ac 2 \
      -c:v libx264 -preset ultrafast -crf 23 -pix_fmt yuv420p -r 30 -g 30 -keyint_min 30 -sc_threshold 0 \
      -c:a aac -b:a 128k -f mpegts "$ts.part"
    mv "$ts.part" "$ts"
  fi
  "$here/wine-run.sh" "$top/build/win/bin/vt-live-latency.exe" "Z:$ts" 30
done
