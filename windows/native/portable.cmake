# Sources of the application library that include no Windows header.
set(VN_NATIVE_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VN_PORTABLE_SOURCES
  ${VN_NATIVE_DIR}/link/settings.cpp
  ${VN_NATIVE_DIR}/link/quoting.cpp
  ${VN_NATIVE_DIR}/link/captures.cpp
  ${VN_NATIVE_DIR}/link/command_line.cpp
  ${VN_NATIVE_DIR}/link/command_limits.cpp
  ${VN_NATIVE_DIR}/link/download_plan.cpp
  ${VN_NATIVE_DIR}/link/installer.cpp
  ${VN_NATIVE_DIR}/link/trust.cpp
  ${VN_NATIVE_DIR}/app/modes.cpp
  ${VN_NATIVE_DIR}/app/capture_rules.cpp
  ${VN_NATIVE_DIR}/app/sample_player.cpp
  ${VN_NATIVE_DIR}/session/stream_script.cpp
  ${VN_NATIVE_DIR}/session/ts_demuxer.cpp
  ${VN_NATIVE_DIR}/session/color.cpp
  ${VN_NATIVE_DIR}/session/media_rules.cpp
  ${VN_NATIVE_DIR}/session/session_rules.cpp
  ${VN_NATIVE_DIR}/app/session_check.cpp
  ${VN_NATIVE_DIR}/session/camera_fit.cpp
  ${VN_NATIVE_DIR}/session/camera_machine.cpp
  ${VN_NATIVE_DIR}/app/camera_check.cpp
  ${VN_NATIVE_DIR}/app/window_rules.cpp
)

# Where the headset app installer finds the maker's Flatpak repository and Flathub.
set(VANTELLE_FLATPAK_REPO_URL "https://flatpak.kestrand.com/repo" CACHE STRING
  "URL of the maker's Flatpak repository (the installer refuses a remote \"vantelle\" with another URL)")
set(VANTELLE_FLATPAK_REPO_FILE "https://flatpak.kestrand.com/vantelle.flatpakrepo" CACHE STRING
  "Address of the maker's .flatpakrepo file")
set(VANTELLE_FLATHUB_REPO_FILE "https://dl.flathub.org/repo/flathub.flatpakrepo" CACHE STRING
  "Address of Flathub's .flatpakrepo file")
foreach(setting VANTELLE_FLATPAK_REPO_URL VANTELLE_FLATPAK_REPO_FILE VANTELLE_FLATHUB_REPO_FILE)
  # https only, and nothing that could leave the quotes of the installer script.
  if(NOT "${${setting}}" MATCHES "^https://[A-Za-z0-9._~:/?@!&+,=%-]+$")
    message(FATAL_ERROR "${setting} must be an https address without blanks or quotes: ${${setting}}")
  endif()
endforeach()
string(REGEX REPLACE "/$" "" VN_FLATPAK_REPO_URL_CLEAN "${VANTELLE_FLATPAK_REPO_URL}")
set(VN_PORTABLE_DEFINITIONS
  "VN_FLATPAK_REPO_URL=\"${VN_FLATPAK_REPO_URL_CLEAN}\""
  "VN_FLATPAK_REPO_FILE=\"${VANTELLE_FLATPAK_REPO_FILE}\""
  "VN_FLATHUB_REPO_FILE=\"${VANTELLE_FLATHUB_REPO_FILE}\"")
