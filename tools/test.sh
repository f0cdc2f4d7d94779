#!/usr/bin/env bash
# Builds everything and runs every test: the Windows build under Wine 10, the
# platform-free code natively with AddressSanitizer and UndefinedBehaviorSanitizer and
# cross-built for 64-bit Arm under qemu-user, the Arm64 Windows package checked and its
# camera source's and media tests run under Wine for arm64 on qemu-user, and the fuzz
# targets of the headset's output; the benchmarks are only built.
#   tools/test.sh            (from a fresh Debian machine: makes the environment first)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
top=$(cd "$here/.." && pwd)
if [ -z "${VANTELLE_IN_ENV:-}" ]; then
  # The Arm64 test programs, built inside the environment, then run under Wine for arm64 in
  # a root file system of its own (tools/wine-arm64.sh), which needs the host.
  rm -f "$top/build/arm64-tests/.built"
  status=0
  VANTELLE_ARM64_AFTER=1 "$here/env.sh" "$here/test.sh" "$@" || status=$?
  if [ -f "$top/build/arm64-tests/.built" ]; then
    t0=$SECONDS
    "$here/wine-arm64.sh" bash -c 'source tools/wine-env.sh; start_wine_env "$PWD/build/wine-arm64"
      ctest --test-dir build/arm64-tests --output-on-failure --no-tests=error -j "${VANTELLE_JOBS:-$(nproc)}" --timeout 900 \
        -R "^(camera_source_tests|media_tests|media_files|arm64_demo_media_check)$"' || status=1
    echo "arm64 tests: $((SECONDS - t0)) s"
  else
    echo "arm64 tests: not run, the build did not finish"
    status=1
  fi
  exit $status
fi
cd "$top"
jobs=${VANTELLE_JOBS:-$(nproc)}
t0=$SECONDS

# A file that no build makes, left in the package folder as an earlier build would leave
# one: the build must replace the folders, and package_contents and arm64_package_contents
# fail if the file stays.
for package in build/package build/package-arm64; do
  mkdir -p $package
  printf 'earlier\n' >$package/Vantelle.Earlier.dll
done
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
# The Arm64 package is built and checked (tests/package) beside the x86-64 one by build.sh;
# a condition on _M_ARM64 must still name __aarch64__, since the Visual Studio Arm64 compiler
# defines only the one and clang for aarch64-w64-mingw32 only the other ahead of any header.
"$here/check-arm64-macros.sh"
# The Arm64 builds of the camera source's and the media pipeline's test programs (and of
# Vantelle.exe for the media check), which the host runs afterwards under Wine for arm64.
cmake -S . -B build/arm64-tests -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/aarch64-mingw-clang.cmake" -DVN_ARM64_TOOLCHAIN="$("$here/arm64-toolchain.sh")" >/dev/null
cmake --build build/arm64-tests -j "$jobs" --target camera_source_tests media_tests Vantelle
touch build/arm64-tests/.built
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
# The Arm64 tests run after this, on the host, only when the host started it.
if [ -z "${VANTELLE_ARM64_AFTER:-}" ]; then
  echo "arm64 tests: not run here; tools/test.sh on the host runs them after this part"
  status=1
fi
exit $status
