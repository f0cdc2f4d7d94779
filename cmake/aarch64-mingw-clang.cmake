# Compile check for Windows on Arm64: clang for aarch64-w64-mingw32 with the mingw-w64
# headers and libstdc++ of the x86-64 cross toolchain (the only ones installed here). The
# objects prove that no x86-only construct or NEON path breaks the Arm64 build; they cannot
# be linked, since the build environment has no Arm64 Windows import libraries or runtime.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ARM64)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET aarch64-w64-mingw32)
set(CMAKE_CXX_COMPILER_TARGET aarch64-w64-mingw32)
set(CMAKE_RC_COMPILER llvm-windres-19)
# Nothing can be linked: the compiler checks build static libraries only.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(VN_MINGW_GCC /usr/lib/gcc/x86_64-w64-mingw32/14-posix)
set(VN_MINGW_INCLUDES
  "-isystem ${VN_MINGW_GCC}/include/c++"
  "-isystem ${VN_MINGW_GCC}/include/c++/x86_64-w64-mingw32"
  "-isystem ${VN_MINGW_GCC}/include/c++/backward"
  "-isystem /usr/x86_64-w64-mingw32/include")
list(JOIN VN_MINGW_INCLUDES " " VN_MINGW_INCLUDES)
set(CMAKE_C_FLAGS_INIT "-isystem /usr/x86_64-w64-mingw32/include")
set(CMAKE_CXX_FLAGS_INIT "-nostdinc++ ${VN_MINGW_INCLUDES}")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
