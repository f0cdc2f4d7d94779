#!/usr/bin/env bash
# Builds the fuzz targets with clang into build/fuzz and runs them one after the other
# within a bounded time (the demultiplexer gets half of it, the parsers of the headset's
# listing, download figures and status lines share the rest); a crash, a sanitizer report,
# an input slower than 10 s or a broken invariant fails the run. First each target replays
# what earlier runs found (build/fuzz/artifacts): a finding that still fails fails the run
# again, stays, and the target is not fuzzed until it replays clean; one that replays clean
# is fixed and moves into the target's corpus (build/fuzz/corpus), a seed of every later run.
#   tools/fuzz.sh [SECONDS]     (default 30)
#   tools/fuzz.sh --replay PROGRAM ARTIFACT-PREFIX CORPUS   (one target's findings only)
#   tools/fuzz.sh --ts-seeds FOLDER     (the demultiplexer's seeds only, when FOLDER is empty)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/fuzz.sh" "$@"; fi
cd "$top"
timeout=10

# Replays the crash-, leak-, timeout- and oom- files of one target (PREFIX names them, as
# -artifact_prefix did); fails when any still fails.
replay() {
  local program=$1 prefix=$2 corpus=$3 failed=0 found scratch
  scratch=$(mktemp -d)
  for found in "$prefix"{crash,leak,timeout,oom}-*; do
    [ -f "$found" ] || continue
    if "$program" -timeout=$timeout -artifact_prefix="$scratch/" "$found" >"$scratch/log" 2>&1; then
      mkdir -p "$corpus"
      mv "$found" "$corpus/"
      echo "replay: $found replays clean: fixed, moved into $corpus"
    else
      tail -n 30 "$scratch/log"
      echo "replay: $found still fails"
      failed=1
    fi
  done
  rm -rf "$scratch"
  return $failed
}

if [ "${1:-}" = --replay ]; then
  replay "$2" "$3" "$4"
  exit
fi
# Seeds: a short stream from ffmpeg cut into runs of 32 transport-stream packets, so the run
# starts from real tables and units. They are made in a folder of their own and renamed into
# place once all are written: an interrupted run leaves no folder that a later run takes.
ts_seeds() {
  local seeds=$1 work f
  rm -rf "$seeds".*
  [ -z "$(ls -A "$seeds" 2>/dev/null)" ] || return 0
  work=$(mktemp -d "$seeds.XXXXXX")
  ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=10 -f lavfi -i sine=sample_rate=48000 \
    -t 0.5 -c:v libx264 -g 3 -c:a aac -f mpegts "$work/stream.ts"
  split -b 6016 -d "$work/stream.ts" "$work/cut-"
  mkdir "$work/seeds"
  # Two leading bytes pick the chunk size of the second pass.
  for f in "$work"/cut-*; do { printf '\001\167'; cat "$f"; } >"$work/seeds/ts-packets-${f##*cut-}"; done
  rm -rf "$seeds"
  mv "$work/seeds" "$seeds"
  rm -rf "$work"
}
if [ "${1:-}" = --ts-seeds ]; then
  ts_seeds "$2"
  exit
fi
seconds=${1:-30}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DVN_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j "${VANTELLE_JOBS:-$(nproc)}" >/dev/null
seeds=build/fuzz/seeds
ts_seeds "$seeds"
# Seeds of the parsers: replies as the headset writes them.
guid=0123ABCD-4567-89ab-CDEF-0123456789AB
sum=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
mkdir -p build/fuzz/seeds-listing build/fuzz/seeds-figures build/fuzz/seeds-status
printf 'Vantelle-2025-03-14_09-26-53+0100-%s.mp4\t1048576\t1741940813.5\t/home/steamos/Videos/Vantelle\nVantelle-%s.png\t12\t\t/home/steamos/Pictures\nVantelle-2025-03-14-092653.png\t7\t1741940813\t\n' \
  "$guid" "$guid" >build/fuzz/seeds-listing/three
printf '1048576\n%s  /home/steamos/Videos/Vantelle/Vantelle-%s.mp4\n' "$sum" "$guid" >build/fuzz/seeds-figures/reply
printf '\003\001VN_STARTED\r\nVN_RECORDING Vantelle-%s.mp4\nVN_RECORDED Vantelle-%s.mp4\nVN_RECORD_ERROR x\nssh: connect to host\r\n\nrest' \
  "$guid" "$guid" >build/fuzz/seeds-status/lines
# Lines at the pending limit and one byte over it, read up to their line feeds.
{ printf '\005\001'; head -c 16384 /dev/zero | tr '\0' A; printf '\n'; head -c 16385 /dev/zero | tr '\0' B
  printf '\nVN_STARTED\n'; } >build/fuzz/seeds-status/limit
printf 'Vantelle-%s.mp4\t18446744073709551615\t1e3\t\nVantelle-%s.mp4\t18446744073709551616\t\t\n' \
  "$guid" "$guid" >build/fuzz/seeds-listing/largest

# name, share of the time in eighths, longest input, seeds
targets=(
  "ts_demuxer 4 16384 $seeds"
  "capture_listing 1 65536 build/fuzz/seeds-listing"
  "capture_figures 1 4096 build/fuzz/seeds-figures"
  "status_lines 2 40000 build/fuzz/seeds-status"
)
status=0
for entry in "${targets[@]}"; do
  read -r name share length seed <<<"$entry"
  mkdir -p "build/fuzz/corpus/$name" build/fuzz/artifacts
  echo "== $name"
  program=build/fuzz/tests/fuzz/vn_${name}_fuzz
  if ! replay "$program" "build/fuzz/artifacts/$name-" "build/fuzz/corpus/$name"; then
    echo "$name: not fuzzed while an earlier finding still fails"
    status=1
    continue
  fi
  dict=()
  [ -f "tests/fuzz/$name.dict" ] && dict=(-dict="tests/fuzz/$name.dict")
  "$program" -max_total_time=$((seconds * share / 8 > 0 ? seconds * share / 8 : 1)) -timeout=$timeout \
    -max_len="$length" "${dict[@]}" -print_final_stats=1 -artifact_prefix="build/fuzz/artifacts/$name-" \
    "build/fuzz/corpus/$name" "$seed" || status=1
done
exit $status
