#!/usr/bin/env bash
# The benchmarks' one-second 1920 x 1080 H.264 transport stream, made by ffmpeg unless the
# file is there already (inside the environment).
#   tools/bench-stream.sh FILE.ts
set -euo pipefail
ts=$1
if [ ! -s "$ts" ]; then
  mkdir -p "$(dirname "$ts")"
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 1 \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -f mpegts "$ts.part"
  mv "$ts.part" "$ts"
fi
