#!/usr/bin/env bash
# Builds everything and runs every test: the Windows build under Wine 10 and the
# platform-free code natively with AddressSanitizer and UndefinedBehaviorSanitizer.
#   tools/test.sh            (from a fresh Debian machine: makes the environment first)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/test.sh" "$@"; fi
cd "$top"
jobs=${VANTELLE_JOBS:-$(nproc)}
t0=$SECONDS

"$here/build.sh"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVN_SANITIZE=ON >/dev/null
cmake --build build/native -j "$jobs"
echo "build: $((SECONDS - t0)) s"

source "$here/wine-env.sh"
start_wine_env "$top/build/wine"
echo "wine prefix and display: $((SECONDS - t0)) s"

status=0
ctest --test-dir build/native --output-on-failure -j "$jobs" || status=1
ctest --test-dir build/win --output-on-failure -j "$jobs" --timeout 900 || status=1
echo "tests: $((SECONDS - t0)) s"
exit $status
