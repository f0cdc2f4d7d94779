#!/usr/bin/env bash
# tools/fuzz.sh makes the demultiplexer's seed folder only once ffmpeg has written every
# seed: an ffmpeg that dies halfway leaves no folder, and an empty folder or a leftover
# working folder of an interrupted run is made again.
#   seeds-test.sh SCRATCH
set -uo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
scratch=$1
rm -rf "$scratch"
mkdir -p "$scratch/dying"
# An ffmpeg that writes part of its output, then dies as an interrupted one would.
cat >"$scratch/dying/ffmpeg" <<'SH'
#!/bin/sh
for last; do :; done
head -c 20000 /dev/urandom >"$last"
exit 137
SH
chmod +x "$scratch/dying/ffmpeg"
seeds=$scratch/seeds
make_seeds() { bash "$top/tools/fuzz.sh" --ts-seeds "$seeds" >"$scratch/log" 2>&1; }
status=0
fail() { echo "seeds-test: $*"; status=1; }

PATH=$scratch/dying:$PATH make_seeds && fail "seeds made by a dying ffmpeg were accepted"
[ ! -e "$seeds" ] || fail "a dying ffmpeg left a seed folder: $(ls -A "$seeds" | head -3)"

mkdir -p "$seeds" "$seeds.left"
make_seeds || fail "seeds could not be made: $(cat "$scratch/log")"
count=$(find "$seeds" -name 'ts-packets-*' -size +2c | wc -l)
[ "$count" -gt 0 ] || fail "the empty seed folder was not filled"
compgen -G "$seeds.*" >/dev/null && fail "a working folder was left: $(echo "$seeds".*)"

# A complete folder is kept as it is, whatever ffmpeg would do now.
before=$(ls "$seeds" | sha256sum)
PATH=$scratch/dying:$PATH make_seeds || fail "a complete seed folder was made again"
[ "$(ls "$seeds" | sha256sum)" = "$before" ] || fail "a complete seed folder changed"
[ $status = 0 ] && rm -rf "$scratch"
exit $status
