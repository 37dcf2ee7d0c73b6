# Registers a GoogleTest program with CTest one entry per suite ("Suite.*"):
# the suite's tests run in one process, which starts and ends once instead of
# once per test. CTest includes this through the program's include file (see
# quolt_test), so the list comes from the program as built, like
# gtest_discover_tests in its PRE_TEST mode.
#
# quolt_suite_tests(EXECUTABLE path [EMULATOR program] WORKING_DIRECTORY dir CTEST_FILE file
#                   TIMEOUT seconds TIMEOUT_CAP seconds COST seconds
#                   LABELS labels PROCESSORS n)
# TIMEOUT and COST are for one test; an entry gets them times its number of
# tests, the timeout no more than TIMEOUT_CAP (nor less than TIMEOUT).
function(quolt_suite_tests)
  cmake_parse_arguments(Q "" "EXECUTABLE;EMULATOR;WORKING_DIRECTORY;CTEST_FILE;TIMEOUT;TIMEOUT_CAP;COST;PROCESSORS" "LABELS" ${ARGN})
  execute_process(
    COMMAND ${Q_EMULATOR} "${Q_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${Q_WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE output
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${Q_EXECUTABLE} failed (${result}):\n${output}")
  endif()
  # A parameter's value is shown after "#" and may hold anything; names are
  # plain, so the characters that CMake lists treat specially are dropped
  # before splitting into lines, and the comments after.
  foreach(special "[" "]" ";" "\\")
    string(REPLACE "${special}" "_" output "${output}")
  endforeach()
  string(REPLACE "\n" ";" lines "${output}")

  # Suites in the order listed, each with its number of tests and how many
  # of those are disabled.
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    string(REGEX REPLACE " +#.*$" "" name "${line}")
    # "Suite." and "Prefix/Suite." (value-parameterised), "Suite/0."
    # (typed); tests are indented: "  Name", "  Name/0".
    if(name MATCHES "^([A-Za-z0-9_/]+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
      list(LENGTH suites key)
      list(APPEND suites "${suite}")
      set(count_${key} 0)
      set(disabled_${key} 0)
    elseif(name MATCHES "^  ([A-Za-z0-9_/]+)$" AND NOT suite STREQUAL "")
      set(test "${CMAKE_MATCH_1}")
      math(EXPR count_${key} "${count_${key}} + 1")
      # GoogleTest's own rule: the suite or the test is "DISABLED_*" or
      # "*/DISABLED_*".
      if("${suite}.${test}" MATCHES "^DISABLED_|[./]DISABLED_")
        math(EXPR disabled_${key} "${disabled_${key}} + 1")
      endif()
    else()
      # A line of another shape would be a test that no entry runs.
      message(FATAL_ERROR "Unexpected line in the test list of ${Q_EXECUTABLE}: '${line}'")
    endif()
  endforeach()

  set(script "")
  set(key 0)
  foreach(suite IN LISTS suites)
    math(EXPR enabled "${count_${key}} - ${disabled_${key}}")
    set(entry "${suite}.*")
    set(command "")
    if(Q_EMULATOR)
      set(command "[==[${Q_EMULATOR}]==] ")
    endif()
    string(APPEND script "add_test([==[${entry}]==] ${command}[==[${Q_EXECUTABLE}]==] [==[--gtest_filter=${entry}]==])\n")
    math(EXPR timeout "${Q_TIMEOUT} * ${enabled}")
    if(timeout GREATER Q_TIMEOUT_CAP)
      set(timeout ${Q_TIMEOUT_CAP})
    endif()
    if(timeout LESS Q_TIMEOUT)
      set(timeout ${Q_TIMEOUT})
    endif()
    math(EXPR cost "${Q_COST} * ${enabled}")
    string(APPEND script "set_tests_properties([==[${entry}]==] PROPERTIES"
      " WORKING_DIRECTORY [==[${Q_WORKING_DIRECTORY}]==] TIMEOUT ${timeout} COST ${cost}"
      " LABELS [==[${Q_LABELS}]==] PROCESSORS ${Q_PROCESSORS})\n")
    # Disabled tests stay out of the run, as GoogleTest leaves them out of
    # "Suite.*"; a suite with nothing else shows as disabled, as its tests did.
    if(enabled EQUAL 0)
      string(APPEND script "set_tests_properties([==[${entry}]==] PROPERTIES DISABLED TRUE)\n")
    endif()
    math(EXPR key "${key} + 1")
  endforeach()
  file(WRITE "${Q_CTEST_FILE}" "${script}")
endfunction()
