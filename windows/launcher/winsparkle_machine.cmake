# Refuses a WinSparkle.dll that is not a PE library of the package's architecture, which
# the launcher could not load (also run alone by the tests:
#   cmake -DVANTELLE_WINSPARKLE_DLL=... -DCMAKE_SYSTEM_PROCESSOR=ARM64|x86_64 -P winsparkle_machine.cmake).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(ARM64|aarch64)$")
  set(vn_machine aa64)
  set(vn_machine_name ARM64)
else()
  set(vn_machine 8664)
  set(vn_machine_name x64)
endif()
set(vn_found "")
file(READ "${VANTELLE_WINSPARKLE_DLL}" vn_mz LIMIT 2 HEX)
if(vn_mz STREQUAL "4d5a")
  # e_lfanew, little-endian, then the PE signature and the COFF header's machine.
  file(READ "${VANTELLE_WINSPARKLE_DLL}" vn_at OFFSET 60 LIMIT 4 HEX)
  if(vn_at MATCHES "^(..)(..)(..)(..)$")
    math(EXPR vn_at "0x${CMAKE_MATCH_4}${CMAKE_MATCH_3}${CMAKE_MATCH_2}${CMAKE_MATCH_1}")
    file(READ "${VANTELLE_WINSPARKLE_DLL}" vn_pe OFFSET ${vn_at} LIMIT 6 HEX)
    if(vn_pe MATCHES "^50450000(..)(..)$")
      set(vn_found "${CMAKE_MATCH_2}${CMAKE_MATCH_1}")
    endif()
  endif()
endif()
if(NOT vn_found STREQUAL vn_machine)
  message(FATAL_ERROR "VANTELLE_WINSPARKLE_DLL must be an ${vn_machine_name} WinSparkle.dll for this package: "
                      "${VANTELLE_WINSPARKLE_DLL}")
endif()
