# Helpers that give every target of ours the same warnings and include root.

set(PHOTOSCR_WARNINGS -Wall -Wextra)
# Warnings stop the project's own test command (scripts/test.sh turns this on),
# never a user's or a packager's build with another compiler.
if(PHOTOSCR_WERROR)
  list(APPEND PHOTOSCR_WARNINGS -Werror)
endif()
# GCC 12 at -O3 reports impossible overlaps inside std::string's own copies
# (GCC bug 105329); the warning says nothing about our code there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND PHOTOSCR_WARNINGS -Wno-restrict)
endif()

# photoscr_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library of one subsystem; its headers are included as "<subsystem>/<file>.h".
function(photoscr_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${PHOTOSCR_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# photoscr_test(<name> SOURCES ... [DEPS ...] [LABELS ...] [RESOURCE_LOCK ...] [COST n])
# One GoogleTest binary; each test case becomes a CTest test. Label "threaded"
# marks tests that also run under ThreadSanitizer. RESOURCE_LOCK names shared
# things the tests must not use at the same time as other tests holding the same
# name. Each test X server's keyboard, pointer, grabs and screen are one lock, so
# tests on different servers run side by side: "x_input" (Xvfb, DISPLAY),
# "x_2mon", "x_2mon_b", "x_2mon_left" and "x_2mon_portrait" (the Xorg servers of
# PHOTOSCR_TEST_DISPLAY_2MON, _2MON_B, _2MON_LEFT and _2MON_PORTRAIT). COST makes
# ctest start the binary's tests before those of less cost (a long chain of tests
# that share a lock is best begun early).
function(photoscr_test name)
  cmake_parse_arguments(ARG "" "COST" "SOURCES;DEPS;LABELS;RESOURCE_LOCK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${PHOTOSCR_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  if(TARGET photoscr_test_pch)
    target_precompile_headers(${name} REUSE_FROM photoscr_test_pch)
    target_compile_options(${name} PRIVATE ${PHOTOSCR_TEST_PCH_OPTIONS})
  endif()
  # Empty property values would shift the name/value pairs, so add only those given.
  # One variable only: the discovery script splits a value at ";", which would shift the pairs.
  set(properties ENVIRONMENT "PHOTOSCR_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  if(ARG_COST)
    list(APPEND properties COST ${ARG_COST})
  endif()
  # Under Wine the first program of a run may wait for the prefix to come up.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  if(ARG_RESOURCE_LOCK)
    # The locks, which may be several, are put on the discovered tests by a script
    # that ctest reads after the discovered list, for the reason above.
    set(lock_script "${CMAKE_CURRENT_BINARY_DIR}/${name}_locks.cmake")
    file(WRITE "${lock_script}"
      "foreach(test IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${test}\" PROPERTIES RESOURCE_LOCK \"${ARG_RESOURCE_LOCK}\")\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${lock_script}")
  endif()
  if("threaded" IN_LIST ARG_LABELS)
    # The ThreadSanitizer stage builds only these (target threaded_tests).
    if(NOT TARGET threaded_tests)
      add_custom_target(threaded_tests)
    endif()
    add_dependencies(threaded_tests ${name})
  endif()
endfunction()
