#!/usr/bin/env bash
# Builds the Windows deliverables: the x86-64 package with mingw-w64 into build/win, and
# the Arm64 package with clang on the toolchain that tools/arm64-toolchain.sh makes into
# build/arm64-win. build/package/ and build/package-arm64/ then hold what a user installs,
# and nothing of an earlier build.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/build.sh" "$@"; fi
cd "$top"
jobs=${VANTELLE_JOBS:-$(nproc)}
cmake -S . -B build/win -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" >/dev/null
cmake --build build/win -j "$jobs"
"$here/install-package.sh" build/win build/package

# The Arm64 package takes the x86-64 build's product settings (update feed, keys, signing);
# its WinSparkle.dll is the ARM64 one that the x86-64 build names in
# VANTELLE_WINSPARKLE_DLL_ARM64 (or the variable of that name, when set).
toolchain=$("$here/arm64-toolchain.sh")
arm64=build/arm64-win
if [ -f $arm64/CMakeCache.txt ] && ! grep -qxF "VN_ARM64_TOOLCHAIN:PATH=$toolchain" $arm64/CMakeCache.txt; then
  rm -rf $arm64  # made with an earlier toolchain
fi
mapfile -t settings < <(sed -n 's/^\(VANTELLE_[A-Z0-9_]*\):[A-Z]*=\(.*\)$/-D\1=\2/p' build/win/CMakeCache.txt |
                        grep -v '^-DVANTELLE_WINSPARKLE_DLL')
winsparkle=${VANTELLE_WINSPARKLE_DLL_ARM64:-$(sed -n 's/^VANTELLE_WINSPARKLE_DLL_ARM64:FILEPATH=//p' build/win/CMakeCache.txt)}
cmake -S . -B $arm64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/aarch64-mingw-clang.cmake" -DVN_ARM64_TOOLCHAIN="$toolchain" \
  "${settings[@]}" -DVANTELLE_WINSPARKLE_DLL="$winsparkle" >/dev/null
cmake --build $arm64 -j "$jobs"
"$here/install-package.sh" $arm64 build/package-arm64
