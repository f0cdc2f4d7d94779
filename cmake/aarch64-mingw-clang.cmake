# Cross build for Windows on Arm64 with clang and lld, on the mingw-w64 UCRT runtime and
# libc++ that tools/arm64-toolchain.sh makes from Debian's source packages; its folder is
# VN_ARM64_TOOLCHAIN (a cache setting, or the environment variable of that name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
if(NOT VN_ARM64_TOOLCHAIN)
  set(VN_ARM64_TOOLCHAIN "$ENV{VN_ARM64_TOOLCHAIN}")
endif()
if(NOT EXISTS "${VN_ARM64_TOOLCHAIN}/bin/aarch64-w64-mingw32-clang")
  message(FATAL_ERROR "VN_ARM64_TOOLCHAIN must name the folder that tools/arm64-toolchain.sh printed: ${VN_ARM64_TOOLCHAIN}")
endif()
set(VN_ARM64_TOOLCHAIN "${VN_ARM64_TOOLCHAIN}" CACHE PATH "The Arm64 Windows toolchain's folder")
# The compiler checks configure projects of their own, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VN_ARM64_TOOLCHAIN)
set(CMAKE_C_COMPILER ${VN_ARM64_TOOLCHAIN}/bin/aarch64-w64-mingw32-clang)
set(CMAKE_CXX_COMPILER ${VN_ARM64_TOOLCHAIN}/bin/aarch64-w64-mingw32-clang++)
# Writes ARM64 resources: lld refuses x64 ones in an ARM64 image.
set(CMAKE_RC_COMPILER ${VN_ARM64_TOOLCHAIN}/bin/aarch64-w64-mingw32-windres)
set(CMAKE_AR /usr/bin/llvm-ar)
set(CMAKE_RANLIB /usr/bin/llvm-ranlib)
set(CMAKE_FIND_ROOT_PATH ${VN_ARM64_TOOLCHAIN})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The test programs run under Wine for arm64 (tools/wine-arm64.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh)
