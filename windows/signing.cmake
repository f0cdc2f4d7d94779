# Code signing of the package's programs and libraries. verifyPublisherSignature passes
# only signed files, so the window of an unsigned package never starts its camera installer.
set(VANTELLE_SIGNING_CERT "" CACHE STRING
  "Code-signing certificate: a PKCS#12 file (osslsigncode), or with MSVC the SHA-1 thumbprint of a certificate in the user's store")
set(VANTELLE_SIGNING_PASSWORD_FILE "" CACHE FILEPATH
  "File that holds the PKCS#12 file's password, for osslsigncode (the password itself is never a setting)")
set(VANTELLE_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time-stamp server; empty: no time stamp")

if(VANTELLE_SIGNING_CERT STREQUAL "")
  message(WARNING "No code-signing certificate (VANTELLE_SIGNING_CERT): the package is unsigned and "
                  "Vantelle will refuse to start its camera installer Vantelle.CameraSetup.exe.")
elseif(MSVC)
  include(${CMAKE_CURRENT_LIST_DIR}/signtool-rule.cmake)
  vn_check_signtool_cert("${VANTELLE_SIGNING_CERT}" "${VANTELLE_SIGNING_PASSWORD_FILE}")
  find_program(VN_SIGNTOOL signtool REQUIRED)
  set(VN_SIGN_TOOL ${VN_SIGNTOOL})
else()
  find_program(VN_OSSLSIGNCODE osslsigncode REQUIRED)
  set(VN_SIGN_TOOL ${VN_OSSLSIGNCODE})
endif()

set(VN_SIGN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/sign-file.cmake CACHE INTERNAL "The signing script, also used by the tests")

set(VN_SIGN_COMMAND ${CMAKE_COMMAND} "-DTOOL=${VN_SIGN_TOOL}" "-DCERT=${VANTELLE_SIGNING_CERT}"
  "-DPASSWORD_FILE=${VANTELLE_SIGNING_PASSWORD_FILE}" "-DTIMESTAMP=${VANTELLE_TIMESTAMP_URL}")

# Signs the target's file in place after each link when a certificate is configured.
function(vn_sign_target target)
  if(VANTELLE_SIGNING_CERT STREQUAL "")
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${VN_SIGN_COMMAND} "-DFILE=$<TARGET_FILE:${target}>" -P ${VN_SIGN_SCRIPT}
    VERBATIM)
endfunction()

# A file of another maker that the package ships: with a certificate, the variable named by
# file_variable is set to a copy in the build, made by the target named, that carries the
# package's signature after the file's own.
function(vn_signed_copy file_variable target)
  if(VANTELLE_SIGNING_CERT STREQUAL "")
    return()
  endif()
  get_filename_component(name "${${file_variable}}" NAME)
  set(copy ${CMAKE_BINARY_DIR}/signed/${name})
  add_custom_command(OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy ${${file_variable}} ${copy}
    COMMAND ${VN_SIGN_COMMAND} "-DFILE=${copy}" -DAPPEND=ON -P ${VN_SIGN_SCRIPT}
    DEPENDS ${${file_variable}} ${VN_SIGN_SCRIPT}
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${copy})
  set(${file_variable} ${copy} PARENT_SCOPE)
endfunction()
