# One ctest entry per Google Test test, each run through tools/gtest-run.sh, which gives the
# verdict from the test's own report. CMake's gtest_discover_tests cannot be used: it gives
# every entry a SKIP_REGULAR_EXPRESSION on "[  SKIPPED ]", which wins over the exit code and
# cannot be taken back, so a test that failed and printed those words was reported skipped.
#   vn_gtest_entries(TARGET [TEST_DIR DIR] [MAY_SKIP SUITE.NAME...] [PROPERTIES NAME VALUE...])
# MAY_SKIP names the tests allowed to skip (their entries then show as skipped); any other
# skip fails its entry. The tests are listed when ctest starts, again after each build.
# TEST_DIR puts the entries into a test folder of their own, which no other folder includes.
set(VN_GTEST_ENTRIES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})
function(vn_gtest_entries target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_DIR" "MAY_SKIP;PROPERTIES")
  set(runner bash ${CMAKE_SOURCE_DIR}/tools/gtest-run.sh)
  if(arg_MAY_SKIP)
    list(JOIN arg_MAY_SKIP ":" may_skip)
    list(APPEND runner --may-skip ${may_skip})
  endif()
  get_target_property(emulator ${target} CROSSCOMPILING_EMULATOR)
  if(NOT emulator)
    set(emulator "")
  endif()
  list(APPEND runner ${emulator} --)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_entries.cmake)
  file(GENERATE OUTPUT ${file} CONTENT
"set(vn_target [==[${target}]==])
set(vn_program [==[$<TARGET_FILE:${target}>]==])
set(vn_emulator [==[${emulator}]==])
set(vn_runner [==[${runner}]==])
set(vn_properties [==[${arg_PROPERTIES}]==])
set(vn_list [==[${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.txt]==])
set(vn_dir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
include([==[${VN_GTEST_ENTRIES_SCRIPT}]==])
")
  if(arg_TEST_DIR)
    file(WRITE ${arg_TEST_DIR}/CTestTestfile.cmake "include([==[${file}]==])\n")
  else()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
endfunction()

if(DEFINED vn_program)
  # At ctest time: list the program's tests when it is newer than the last listing.
  if(NOT EXISTS "${vn_program}")
    add_test(${vn_target}_not_built false)
    return()
  endif()
  if("${vn_program}" IS_NEWER_THAN "${vn_list}")
    execute_process(
      COMMAND ${vn_emulator} ${vn_program} --gtest_list_tests
      COMMAND awk "/^[^ ]/ { suite = $1 } /^  [^ ]/ { print suite $1 }"
      WORKING_DIRECTORY ${vn_dir} TIMEOUT 60
      OUTPUT_VARIABLE names RESULTS_VARIABLE results)
    if(NOT results STREQUAL "0;0")
      add_test(${vn_target}_listing false)
      return()
    endif()
    file(WRITE "${vn_list}.new" "${names}")
    file(RENAME "${vn_list}.new" "${vn_list}")
  endif()
  file(STRINGS "${vn_list}" names)
  foreach(name IN LISTS names)
    if(name MATCHES "(^|\\.)DISABLED_")
      continue()
    endif()
    add_test(${name} ${vn_runner} ${vn_program} --gtest_filter=${name})
    set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${vn_dir} SKIP_RETURN_CODE 77 ${vn_properties})
  endforeach()
endif()
