#!/usr/bin/env bash
# "--media-test IN OUT" of a build's Vantelle.exe on a package's sample video, as a user runs
# it: it must succeed and report what the video holds.
#   demo-media-check.sh RUNNER VANTELLE_EXE DEMO_TS SCRATCH REPORT_PATTERN
set -euo pipefail
runner=$1 program=$2 demo=$3 scratch=$4 pattern=$5
[ -f "$demo" ] || { echo "no sample video at $demo: tools/build.sh makes it"; exit 1; }
rm -rf "$scratch"
mkdir -p "$scratch"
"$runner" "$program" --media-test "Z:$demo" "Z:$scratch/demo.mp4"
report=$(tr -d '\r' <"$scratch/demo.mp4.txt")
echo "media check: $report"
[[ $report =~ ^$pattern$ ]] || { echo "the report is not: $pattern"; exit 1; }
