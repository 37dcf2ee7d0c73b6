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

# quolt_test(NAME [SOURCES ...] [DEPS ...] [TIMEOUT seconds] [COST seconds]):
# one GoogleTest program, registered with CTest test by test; without SOURCES
# it takes every .cpp file of the folder. COST is about how long each of its
# tests takes: CTest starts the costliest first, and until a build has timed
# its own tests (a clean clone) this is all it has to go by.
function(quolt_test name)
  cmake_parse_arguments(Q "" "TIMEOUT;COST" "SOURCES;DEPS" ${ARGN})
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
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${Q_TIMEOUT} LABELS ${labels} COST ${Q_COST} PROCESSORS ${processors})
endfunction()
