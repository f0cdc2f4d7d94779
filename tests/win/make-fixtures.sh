#!/usr/bin/env bash
# Files the Wine tests read, with figures from Linux tools to compare against.
set -euo pipefail
dir=$1
mkdir -p "$dir"
for n in 0 65536 65537 200000; do
  head -c "$n" /dev/urandom >"$dir/random-$n.bin"
  sha256sum "$dir/random-$n.bin" | cut -c1-64 >"$dir/random-$n.sha256"
done
bash "$(dirname "$0")/session/make-media-fixtures.sh" "$dir"
