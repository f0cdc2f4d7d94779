#!/usr/bin/env bash
# The camera source's cost per sample under Wine (tests/win/bench/camera_sample_bench.cpp):
# one 1280 x 720 sample from the mailbox as RGB32 and as NV12, median of 500 each; the
# conversions alone natively through tools/bench.sh --benchmark_filter=camera.
#   tools/bench-camera.sh
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/bench-camera.sh" "$@"; fi
cd "$top"
"$here/build.sh"
source "$here/wine-env.sh"
start_wine_env "$top/build/wine-camera"
"$here/wine-run.sh" "$top/build/win/bin/vt-camera-bench.exe"
