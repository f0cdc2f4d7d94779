#!/usr/bin/env bash
# Builds the fuzz targets with clang into build/fuzz and runs the demultiplexer's for a
# bounded time; a crash, a sanitizer report or a broken invariant fails the run.
#   tools/fuzz.sh [SECONDS]     (default 30)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/fuzz.sh" "$@"; fi
cd "$top"
seconds=${1:-30}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DVN_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j "${VANTELLE_JOBS:-$(nproc)}" >/dev/null
# Seeds: a short stream from ffmpeg in pieces, so the run starts from real tables and units.
seeds=build/fuzz/seeds
if [ ! -d "$seeds" ]; then
  mkdir -p "$seeds"
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000 \
    -t 0.5 -c:v libx264 -g 3 -c:a aac -f mpegts build/fuzz/seed.ts
  # Two leading bytes pick the chunk size of the second pass.
  split -b 6016 -d build/fuzz/seed.ts build/fuzz/piece-
  for f in build/fuzz/piece-*; do { printf '\001\167'; cat "$f"; } >"$seeds/$(basename "$f")"; rm "$f"; done
fi
mkdir -p build/fuzz/corpus build/fuzz/artifacts
exec build/fuzz/tests/fuzz/vn_ts_demuxer_fuzz -max_total_time="$seconds" -max_len=16384 -print_final_stats=1 \
  -artifact_prefix=build/fuzz/artifacts/ build/fuzz/corpus "$seeds"
