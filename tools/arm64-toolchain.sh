#!/usr/bin/env bash
# Makes the Windows-on-Arm64 toolchain from the suite's own source packages, with Debian's
# clang, lld and llvm tools: mingw-w64 (headers, C runtime and import libraries, UCRT),
# then from llvm-toolchain-19 compiler-rt's builtins and static libunwind, libc++abi and
# libc++. It is kept inside the root file system, one folder per source versions, compiler
# and this script, and made again when any of them changes. Prints the toolchain's folder,
# whose bin/ holds aarch64-w64-mingw32-clang, -clang++ and -windres.
#   tools/arm64-toolchain.sh            (inside tools/env.sh)
set -euo pipefail
[ -n "${VANTELLE_IN_ENV:-}" ] || { echo "arm64-toolchain: run inside tools/env.sh" >&2; exit 1; }
triple=aarch64-w64-mingw32
store=/opt/vantelle-arm64
jobs=${VANTELLE_JOBS:-$(nproc)}

source_version() {
  apt-cache showsrc --only-source "$1" | awk '/^Version:/ { print $2; exit }'
}
mingw_version=$(source_version mingw-w64)
llvm_version=$(source_version llvm-toolchain-19)
[ -n "$mingw_version" ] && [ -n "$llvm_version" ] || {
  echo "arm64-toolchain: no source packages mingw-w64 and llvm-toolchain-19 (a deb-src line for trixie)" >&2
  exit 1; }
key=$( { echo "$mingw_version $llvm_version"; clang --version | head -1; cat "${BASH_SOURCE[0]}"; } |
       sha256sum | cut -c1-16)
out=$store/$key

mkdir -p "$store"
exec 8>"$store/.lock"
flock 8
if [ -f "$out/.complete" ]; then
  touch "$out"
  echo "$out"
  exit 0
fi

t0=$SECONDS
echo "arm64-toolchain: making the Arm64 Windows toolchain in $out (mingw-w64 $mingw_version, llvm-toolchain-19 $llvm_version)" >&2
work=$(mktemp -d /tmp/arm64-toolchain.XXXXXX)
log=$work/build.log
trap 'rm -rf "$work"' EXIT
fail() { tail -40 "$log" >&2; echo "arm64-toolchain: $1 failed (the lines above)" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out/bin"

# The compiler drivers for the target, used for the runtimes below and by the product's
# toolchain file (cmake/aarch64-mingw-clang.cmake).
drivers() {
  local lang=$1 tool=$2 extra=$3
  cat >"$out/bin/$triple-$lang" <<EOF
#!/bin/sh
exec $tool --target=$triple --sysroot=$out -resource-dir=$out/clang -fuse-ld=lld \\
  -rtlib=compiler-rt -unwindlib=libunwind $extra -Qunused-arguments "\$@"
EOF
  chmod +x "$out/bin/$triple-$lang"
}
drivers clang clang ""
drivers clang++ clang++ "-stdlib=libc++"
# Without the target llvm-windres writes x64 resources, which lld refuses in an ARM64 image.
printf '#!/bin/sh\nexec llvm-windres-19 --target=%s -I%s/include "$@"\n' "$triple" "$out" >"$out/bin/$triple-windres"
chmod +x "$out/bin/$triple-windres"
export PATH=$out/bin:$PATH
cc=$out/bin/$triple-clang cxx=$out/bin/$triple-clang++

cd "$work"
apt-get source --download-only mingw-w64 llvm-toolchain-19 >>"$log" 2>&1 || fail "downloading the source packages"
orig() { find . -maxdepth 1 -name "$1_*.orig.tar.*" -not -name '*.asc' | head -1; }
top_folder() { tar -tf "$1" | awk -F/ 'NR == 1 { print $1 }'; }
mingw_tar=$(orig mingw-w64) llvm_tar=$(orig llvm-toolchain-19)
mingw_src=$work/$(top_folder "$mingw_tar")
llvm_top=$(top_folder "$llvm_tar")
llvm_src=$work/$llvm_top
tar -xf "$mingw_tar"
# Only the runtimes' folders of the whole LLVM tree, without their tests.
tar -xf "$llvm_tar" --exclude="$llvm_top/*/test" \
  "$llvm_top"/{cmake,runtimes,libcxx,libcxxabi,libunwind,third-party,llvm/cmake,llvm/utils/llvm-lit} \
  "$llvm_top"/compiler-rt/{CMakeLists.txt,cmake,include,lib/builtins} || fail "unpacking the sources"

# mingw-w64: the headers (UCRT by default), then the C runtime and import libraries for ARM64.
mkdir -p headers crt
(cd headers && "$mingw_src/mingw-w64-headers/configure" --host=$triple --prefix="$out" \
   --with-default-msvcrt=ucrt && make install) >>"$log" 2>&1 || fail "mingw-w64-headers"
mkdir -p "$out/clang"
cp -r /usr/lib/llvm-19/lib/clang/19/include "$out/clang/"
(cd crt && "$mingw_src/mingw-w64-crt/configure" --host=$triple --prefix="$out" \
   --with-default-msvcrt=ucrt --disable-lib32 --disable-lib64 --enable-libarm64 \
   CC="$cc" AR=llvm-ar RANLIB=llvm-ranlib DLLTOOL="llvm-dlltool -m arm64" &&
 make -j"$jobs" && make install) >>"$log" 2>&1 || fail "mingw-w64-crt"
t_crt=$((SECONDS - t0))

# compiler-rt's builtins, into the copy of clang's resource folder that the drivers name.
cmake -G Ninja -S "$llvm_src/compiler-rt/lib/builtins" -B builtins -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_COMPILER_TARGET=$triple -DCMAKE_ASM_COMPILER_TARGET=$triple \
  -DCMAKE_AR=/usr/bin/llvm-ar -DCMAKE_RANLIB=/usr/bin/llvm-ranlib -DCMAKE_C_COMPILER_WORKS=TRUE \
  -DCOMPILER_RT_DEFAULT_TARGET_ONLY=TRUE -DCOMPILER_RT_BUILD_BUILTINS=TRUE \
  -DCOMPILER_RT_EXCLUDE_ATOMIC_BUILTIN=FALSE -DLLVM_CMAKE_DIR="$llvm_src/llvm/cmake/modules" \
  -DCMAKE_INSTALL_PREFIX="$out/clang" >>"$log" 2>&1 || fail "configuring compiler-rt's builtins"
cmake --build builtins -j "$jobs" >>"$log" 2>&1 && cmake --install builtins >>"$log" 2>&1 ||
  fail "compiler-rt's builtins"
t_builtins=$((SECONDS - t0))

# libunwind, libc++abi and libc++, static only, on compiler-rt and the LLVM unwinder.
cmake -G Ninja -S "$llvm_src/runtimes" -B runtimes -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_C_COMPILER_TARGET=$triple -DCMAKE_CXX_COMPILER_TARGET=$triple \
  -DCMAKE_C_COMPILER_WORKS=TRUE -DCMAKE_CXX_COMPILER_WORKS=TRUE \
  -DCMAKE_AR=/usr/bin/llvm-ar -DCMAKE_RANLIB=/usr/bin/llvm-ranlib -DCMAKE_INSTALL_PREFIX="$out" \
  -DLLVM_ENABLE_RUNTIMES="libunwind;libcxxabi;libcxx" -DLLVM_INCLUDE_TESTS=OFF \
  -DLIBUNWIND_USE_COMPILER_RT=ON -DLIBUNWIND_ENABLE_SHARED=OFF -DLIBUNWIND_ENABLE_STATIC=ON \
  -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBCXXABI_USE_LLVM_UNWINDER=ON -DLIBCXXABI_ENABLE_SHARED=OFF \
  -DLIBCXXABI_ENABLE_STATIC=ON -DLIBCXXABI_LIBDIR_SUFFIX="" -DLIBCXXABI_INCLUDE_TESTS=OFF \
  -DLIBCXX_USE_COMPILER_RT=ON -DLIBCXX_CXX_ABI=libcxxabi -DLIBCXX_ENABLE_SHARED=OFF \
  -DLIBCXX_ENABLE_STATIC=ON -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=TRUE -DLIBCXX_LIBDIR_SUFFIX="" \
  -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF -DLIBCXX_ENABLE_ABI_LINKER_SCRIPT=OFF \
  >>"$log" 2>&1 || fail "configuring the C++ runtimes"
cmake --build runtimes -j "$jobs" >>"$log" 2>&1 && cmake --install runtimes >>"$log" 2>&1 ||
  fail "the C++ runtimes"

# A C++ program that throws and catches must link with nothing but the toolchain.
printf '#include <stdexcept>\nint main() { try { throw std::runtime_error("x"); } catch (const std::exception&) { return 0; } }\n' >probe.cpp
"$cxx" -static probe.cpp -o probe.exe >>"$log" 2>&1 || fail "linking a C++ program"

printf 'mingw-w64 %s\nllvm-toolchain-19 %s\n' "$mingw_version" "$llvm_version" >"$out/.complete"
# Toolchains of earlier versions or scripts that no build has used for a week.
find "$store" -mindepth 1 -maxdepth 1 -type d -not -name "$key" -mtime +7 -exec rm -rf {} + 2>/dev/null || true
echo "arm64-toolchain: made in $((SECONDS - t0)) s (C runtime $t_crt s, builtins $((t_builtins - t_crt)) s," \
     "C++ runtimes $((SECONDS - t_builtins)) s)" >&2
echo "$out"
