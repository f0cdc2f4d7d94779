#!/usr/bin/env bash
# Builds the benchmarks (Release, build/bench) and runs them on one thread: the
# demultiplexer over a 1080p H.264/AAC transport stream made by ffmpeg, and the NV12 to
# BGRA conversion of 1920 x 1080 pictures, each beside ffmpeg's own (libavformat,
# libswscale) on the same input; the camera fit and the camera source's conversions.
# Arguments go to the benchmark program.
#   tools/bench.sh [--benchmark_filter=...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/bench.sh" "$@"; fi
cd "$top"
# Quiet while it builds, so that only the figures follow; a failed build shows its output.
mkdir -p build/bench
if ! { cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVN_BENCHMARKS=ON &&
  cmake --build build/bench -j "${VANTELLE_JOBS:-$(nproc)}"; } >build/bench/build.log 2>&1; then
  cat build/bench/build.log >&2
  echo "bench: the benchmarks did not build (output above)" >&2
  exit 1
fi
ts=build/bench/stream.ts
if [ ! -s "$ts" ]; then
  # 10 s at 1920 x 1080, 30 frames per second, about 20 Mbit/s video and 128 kbit/s AAC.
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=1920x1080:rate=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t 10 -ac 2 \
    -c:v libx264 -preset ultrafast -b:v 20M -g 60 -c:a aac -b:a 128k -f mpegts "$ts.part"
  mv "$ts.part" "$ts"
fi
VN_BENCH_TS=$ts exec build/bench/tests/bench/vn_benchmarks "$@"
