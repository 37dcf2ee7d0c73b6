# quolt_library(NAME [SOURCES ...] [DEPS ...]): one library per folder,
# static or, in the sanitizer build, shared (QUOLT_LIBRARY_KIND); without
# SOURCES it takes every .cpp file of the folder.
function(quolt_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT Q_SOURCES)
    file(GLOB Q_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_library(${name} ${QUOLT_LIBRARY_KIND} ${Q_SOURCES})
  target_link_libraries(${name} PUBLIC ${Q_DEPS})
  # Nothing is exported selectively, so the objects need no NAME_EXPORTS
  # definition; without it they compile as for a static library, and the
  # compiler cache serves both kinds.
  set_target_properties(${name} PROPERTIES DEFINE_SYMBOL "")
  if(QUOLT_LIBRARY_KIND STREQUAL "SHARED")
    install(TARGETS ${name} LIBRARY DESTINATION lib/quolt)
  endif()
endfunction()

set(QUOLT_SUITE_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/QuoltSuiteTests.cmake)
set(QUOLT_SUITE_TIMEOUT_CAP 1800 CACHE STRING
    "Longest timeout of a test suite run whole in one process (seconds)")

# quolt_test(NAME [SOURCES ...] [DEPS ...] [TIMEOUT seconds] [COST seconds]
#            [ONE_PROCESS_PER_TEST]): one GoogleTest program; without SOURCES it
# takes every .cpp file of the folder. TIMEOUT and COST are for each of its
# tests; COST is about how long one takes: CTest starts the costliest first,
# and until a build has timed its own tests (a clean clone) this is all it
# has to go by.
#
# CTest runs a program test by test, one process for each, except the unit
# programs of the sanitizer build: there a process costs about half a second
# of CPU to start and end (the loader relocating the sanitizers' data, the
# registration of globals, the leak check at exit), more than most tests, so
# each suite runs whole in one process ("Suite.*"). ONE_PROCESS_PER_TEST keeps
# a program test by test there too, for tests that cannot share a process.
function(quolt_test name)
  cmake_parse_arguments(Q "ONE_PROCESS_PER_TEST" "TIMEOUT;COST" "SOURCES;DEPS" ${ARGN})
  if(NOT Q_SOURCES)
    file(GLOB Q_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock quolt_test_main quolt_test_support)
  if(NOT Q_TIMEOUT)
    set(Q_TIMEOUT 300)
  endif()
  # The end-to-end programs drive the whole program on a display of its own;
  # the test script runs them in one build only (see scripts/test).
  set(labels unit)
  # An end-to-end test runs an X server, a window manager, the program and
  # its servers, and keeps more than one core busy at times: CTest counts it
  # as two of its -j slots, so that a machine running twice as many tests as
  # it has cores is not loaded further still by them.
  set(processors 1)
  if(name MATCHES "^test_e2e")
    set(labels e2e)
    set(processors 2)
    # An end-to-end test takes about a minute; the rest take seconds.
    if(NOT Q_COST)
      set(Q_COST 60)
    endif()
  endif()
  if(NOT Q_COST)
    set(Q_COST 0)
  endif()
  if(QUOLT_SANITIZE AND labels STREQUAL "unit" AND NOT Q_ONE_PROCESS_PER_TEST)
    # Listed when CTest starts, from the program as built, like
    # gtest_discover_tests below. A suite's timeout is its tests' added up,
    # within QUOLT_SUITE_TIMEOUT_CAP: a hung test fails it within that.
    # A folder's CMAKE_CROSSCOMPILING_EMULATOR (run-in-keyring.sh) wraps the
    # program, for its listing too, as gtest_discover_tests does.
    get_property(emulator TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR)
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites_include.cmake)
    set(ctest_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"if(EXISTS [==[$<TARGET_FILE:${name}>]==])
  if(NOT EXISTS [==[${ctest_file}]==] OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[$<TARGET_FILE:${name}>]==] OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN \${CMAKE_CURRENT_LIST_FILE} OR
     NOT [==[${ctest_file}]==] IS_NEWER_THAN [==[${QUOLT_SUITE_TESTS_SCRIPT}]==])
    include([==[${QUOLT_SUITE_TESTS_SCRIPT}]==])
    quolt_suite_tests(
      EXECUTABLE [==[$<TARGET_FILE:${name}>]==]
      EMULATOR [==[${emulator}]==]
      WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==]
      CTEST_FILE [==[${ctest_file}]==]
      TIMEOUT ${Q_TIMEOUT} TIMEOUT_CAP ${QUOLT_SUITE_TIMEOUT_CAP} COST ${Q_COST}
      LABELS ${labels} PROCESSORS ${processors})
  endif()
  include([==[${ctest_file}]==])
else()
  add_test(${name}_NOT_BUILT ${name}_NOT_BUILT)
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
  else()
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT ${Q_TIMEOUT} LABELS ${labels} COST ${Q_COST} PROCESSORS ${processors})
  endif()
endfunction()
