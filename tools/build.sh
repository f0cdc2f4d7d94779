#!/usr/bin/env bash
# Builds the Windows deliverables with mingw-w64 into build/win; build/package/ then
# holds what a user installs, and nothing of an earlier build.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/build.sh" "$@"; fi
cd "$top"
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" >/dev/null
cmake --build build/win -j "${VANTELLE_JOBS:-$(nproc)}"
"$here/install-package.sh" build/win build/package
