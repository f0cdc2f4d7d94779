#!/usr/bin/env bash
# Builds everything and runs every test: the Windows build under Wine 10, the
# platform-free code natively with AddressSanitizer and UndefinedBehaviorSanitizer and
# cross-built for 64-bit Arm under qemu-user, every product source compiled for Windows on
# Arm64, and the fuzz targets of the headset's output; the benchmarks are only built.
#   tools/test.sh            (from a fresh Debian machine: makes the environment first)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then exec "$here/env.sh" "$here/test.sh" "$@"; fi
cd "$top"
jobs=${VANTELLE_JOBS:-$(nproc)}
t0=$SECONDS

# A file that no build makes, left in the package folder as an earlier build would leave
# one: the build must replace the folder, and package_contents fails if the file stays.
mkdir -p build/package
printf 'earlier\n' >build/package/Vantelle.Earlier.dll
"$here/build.sh"
cmake -S . -B build/native -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVN_SANITIZE=ON >/dev/null
cmake --build build/native -j "$jobs"
# The benchmarks are built, not run (tools/bench.sh runs them), in their Release
# configuration with warnings as errors, so that a change that breaks them fails here.
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVN_BENCHMARKS=ON >/dev/null
cmake --build build/bench -j "$jobs"
# The same platform-free code and tests for 64-bit Arm (its NEON paths), run under qemu-user.
cmake -S . -B build/aarch64 -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVN_SANITIZE=ON -DVN_SANITIZERS=undefined \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/aarch64-linux.cmake" >/dev/null
cmake --build build/aarch64 -j "$jobs"
# Windows on Arm64: every object of every target under windows/ (later ones join by
# themselves), compiled by clang with the build's own definitions and include folders.
# Objects only: the build environment has no Arm64 Windows import libraries or runtime to link.
# clang defines __aarch64__ there, and _M_ARM64 only once a mingw-w64 header has: every
# condition on _M_ARM64 must name __aarch64__ as well.
"$here/check-arm64-macros.sh"
cmake -S . -B build/arm64-mingw -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/aarch64-mingw-clang.cmake" >/dev/null
mapfile -t arm64_objects < <(ninja -C build/arm64-mingw -t targets all | grep -o '^windows/[^:]*\.obj' | sort -u)
[ ${#arm64_objects[@]} -gt 0 ] || { echo "arm64: no product objects found"; exit 1; }
ninja -C build/arm64-mingw -j "$jobs" "${arm64_objects[@]}"
echo "arm64: ${#arm64_objects[@]} product objects compiled for aarch64-w64-mingw32"
echo "build: $((SECONDS - t0)) s"

# The fuzz targets (the demultiplexer, the parsers of the headset's output) share a bounded
# time beside the other tests.
mkdir -p build
rm -f build/fuzz.status
( "$here/fuzz.sh" "${VANTELLE_FUZZ_SECONDS:-30}" >build/fuzz.log 2>&1; echo $? >build/fuzz.status ) &
fuzz=$!

source "$here/wine-env.sh"
start_wine_env "$top/build/wine"
echo "wine prefix and display: $((SECONDS - t0)) s"

# A test folder that holds no tests is a failure, not a pass.
status=0
ctest --test-dir build/native --output-on-failure --no-tests=error -j "$jobs" || status=1
ctest --test-dir build/aarch64 --output-on-failure --no-tests=error -j "$jobs" || status=1
ctest --test-dir build/win --output-on-failure --no-tests=error -j "$jobs" --timeout 900 || status=1
wait "$fuzz" || true
if [ "$(cat build/fuzz.status 2>/dev/null)" = 0 ]; then
  echo "fuzz: $(awk '/^== /{n=$2} /^Done /{printf "%s%s %s runs in %s s", sep, n, $2, $5; sep=", "}' build/fuzz.log), no failure"
else
  tail -60 build/fuzz.log
  echo "fuzz: FAILED (build/fuzz.log, inputs in build/fuzz/artifacts)"
  status=1
fi
echo "tests: $((SECONDS - t0)) s"
exit $status
