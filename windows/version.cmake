# The product's one version, project(Vantelle VERSION ...) in the top CMakeLists.txt. The
# version blocks and the manifest (resource files), the window's label and the update host
# (C++) take it from the header and the manifest made here.
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "project(Vantelle VERSION ...) must be MAJOR.MINOR.PATCH: ${PROJECT_VERSION}")
endif()
set(VN_VERSION_DIR ${CMAKE_BINARY_DIR}/version)
configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/vantelle_version.h.in ${VN_VERSION_DIR}/vantelle_version.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/resources/app.manifest.in ${VN_VERSION_DIR}/app.manifest @ONLY)
include_directories(${VN_VERSION_DIR})
# The resource compiler here reports no included file to the build, so a change of the
# header or the manifest alone would not rebuild the version blocks: the version also goes
# onto the resource compiler's command line, whose change rebuilds them.
add_compile_definitions($<$<COMPILE_LANGUAGE:RC>:VN_VERSION_OF_THE_BUILD=${PROJECT_VERSION}>)
