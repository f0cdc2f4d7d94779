# Vantelle.exe and, from the same sources, VantelleAskPass.exe.

# The update feed's host and the key that update signatures are checked against.
set(VANTELLE_UPDATE_HOST "https://updates.kestrand.com" CACHE STRING
  "https address of the maker's update host (the feed path is appended)")
set(VANTELLE_UPDATE_EDDSA_KEY "2KrlAShhXDYfKAojjRUGGQ8ZRq4yRa9Ptlj/oFixokk=" CACHE STRING
  "The maker's Ed25519 update-signing public key, 32 bytes in Base64 (44 characters)")
# Named by the window's "Check for Updates…" box when the update library is missing.
set(VANTELLE_MAKER_SITE "https://vantelle.kestrand.com" CACHE STRING
  "https address of the maker's web site, where the signed installer edition is offered")
# A WinSparkle.dll for the package's architecture, shipped beside the launcher when given.
set(VANTELLE_WINSPARKLE_DLL "" CACHE FILEPATH "WinSparkle.dll to put into the package (optional)")
# tools/build.sh gives it to the Arm64 package's build as that build's VANTELLE_WINSPARKLE_DLL.
set(VANTELLE_WINSPARKLE_DLL_ARM64 "" CACHE FILEPATH
  "ARM64 WinSparkle.dll for the Arm64 package that tools/build.sh builds beside this one (optional)")

include(${CMAKE_CURRENT_LIST_DIR}/update_settings.cmake)
set(VN_UPDATE_FEED "${VN_UPDATE_FEED}" PARENT_SCOPE)  # for the tests
target_compile_definitions(vantelle_core PRIVATE "VN_MAKER_SITE=\"${VANTELLE_MAKER_SITE}\"")

add_library(vantelle_launcher STATIC
  launcher/launch_rules.cpp
  launcher/update_host.cpp
)
target_include_directories(vantelle_launcher PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(vantelle_launcher PRIVATE
  "VN_PUBLISHER_NAME=\"${VANTELLE_PUBLISHER_NAME}\""
  "VN_UPDATE_EDDSA_KEY=\"${VANTELLE_UPDATE_EDDSA_KEY}\""
  "VN_UPDATE_FEED=\"${VN_UPDATE_FEED}\"")
target_link_libraries(vantelle_launcher PUBLIC vantelle_signature shell32 ole32 user32)

foreach(name Vantelle VantelleAskPass)
  add_executable(${name} WIN32 launcher/launcher.cpp resources/program.rc)
  target_link_libraries(${name} PRIVATE vantelle_launcher)
  if(MINGW)
    target_link_options(${name} PRIVATE -municode)
  endif()
  add_dependencies(${name} Vantelle.Native)
  vn_sign_target(${name})
endforeach()
install(TARGETS Vantelle VantelleAskPass RUNTIME DESTINATION . COMPONENT package)
if(VANTELLE_WINSPARKLE_DLL)
  include(${CMAKE_CURRENT_LIST_DIR}/winsparkle_machine.cmake)
  # In a signed package the library is signed too: a copy with the package's signature
  # after any of its maker's.
  set(vn_winsparkle ${VANTELLE_WINSPARKLE_DLL})
  vn_signed_copy(vn_winsparkle winsparkle_signed)
  install(FILES ${vn_winsparkle} DESTINATION . RENAME WinSparkle.dll COMPONENT package)
endif()

# The setup guide beside the programs, in the package and in the build's program folder
# (the window's "Setup Guide" opens it from there).
install(FILES resources/Setup.html DESTINATION . COMPONENT package)
configure_file(resources/Setup.html ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/Setup.html COPYONLY)
