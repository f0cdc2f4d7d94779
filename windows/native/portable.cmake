# Sources of the application library that include no Windows header.
set(VN_NATIVE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VN_PORTABLE_SOURCES
  ${VN_NATIVE_DIR}/link/settings.cpp
  ${VN_NATIVE_DIR}/link/quoting.cpp
  ${VN_NATIVE_DIR}/link/captures.cpp
  ${VN_NATIVE_DIR}/link/command_line.cpp
  ${VN_NATIVE_DIR}/link/command_limits.cpp
  ${VN_NATIVE_DIR}/link/download_plan.cpp
  ${VN_NATIVE_DIR}/app/modes.cpp
  ${VN_NATIVE_DIR}/session/stream_script.cpp
  ${VN_NATIVE_DIR}/session/ts_demuxer.cpp
  ${VN_NATIVE_DIR}/session/color.cpp
  ${VN_NATIVE_DIR}/session/media_rules.cpp
)
