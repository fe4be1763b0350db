# Run as a script (cmake -P) after a test program links: lists its tests
# (--gtest_list_tests) and writes the CTest entries for them, each entry
# running up to CHUNK tests of one suite in one process (--gtest_filter).
# With a process a test, starting and ending the sanitizer-built programs
# took much of the test run (app_tests takes half a second to load its 227
# libraries and have LeakSanitizer scan them): ctest took 420 s, and 249 s
# with four tests a process. A few tests a process keeps the entries short
# enough to share out over the processors.
#
# Input variables: TEST_EXECUTABLE, TEST_TARGET (the entries' name prefix),
# CTEST_FILE (written), WORKING_DIRECTORY, CHUNK, TIMEOUT, ENVIRONMENT (a
# list, as the ENVIRONMENT test property takes it).
foreach(variable TEST_EXECUTABLE TEST_TARGET CTEST_FILE WORKING_DIRECTORY CHUNK TIMEOUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "suite_tests.cmake: ${variable} is not set")
  endif()
endforeach()

# The listing takes about a second, but the ThreadSanitizer build links at
# the lowest priority beside the tests: on a loaded machine it waited more
# than 60 s for the processor. Its bound is that of an entry, which only
# ends a hung program.
execute_process(COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT ${TIMEOUT}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${status}):\n${errors}${listing}")
endif()

# The listing: a suite's line ("Suite." or "Prefix/Suite.", perhaps with a
# "# TypeParam = ..." comment) and, indented, its tests (perhaps with a
# "# GetParam() = ..." comment). The comments go first: a parameter's
# printed value may hold characters that a CMake list reads as its own
# (';', brackets, a backslash).
string(REGEX REPLACE " +#[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(content "")
set(suite "")
set(tests "")
# Writes the entries of the suite gathered so far.
macro(flush_suite)
  list(LENGTH tests count)
  if(count GREATER 0)
    math(EXPR parts "(${count} + ${CHUNK} - 1) / ${CHUNK}")
    math(EXPR last_part "${parts} - 1")
    foreach(part RANGE ${last_part})
      math(EXPR first "${part} * ${CHUNK}")
      list(SUBLIST tests ${first} ${CHUNK} members)
      list(TRANSFORM members PREPEND "${suite}.")
      list(JOIN members ":" filter)
      set(name "${TEST_TARGET}/${suite}")
      if(parts GREATER 1)
        math(EXPR number "${part} + 1")
        string(APPEND name " (${number} of ${parts})")
      endif()
      string(APPEND content
        "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==]"
        " TIMEOUT ${TIMEOUT} ENVIRONMENT [==[${ENVIRONMENT}]==])\n")
    endforeach()
  endif()
  set(tests "")
endmacro()

foreach(line IN LISTS lines)
  if(line MATCHES "^  ([^ ]+)")
    set(test "${CMAKE_MATCH_1}")
    # A filter reads these as patterns and separators.
    if(test MATCHES "[-*?:]")
      message(FATAL_ERROR "${TEST_EXECUTABLE}: the test name ${suite}.${test} cannot stand in a filter")
    endif()
    # Disabled tests and suites stay out, as gtest leaves them out of a
    # filtered run.
    if(NOT suite STREQUAL "" AND NOT test MATCHES "^DISABLED_")
      list(APPEND tests "${test}")
    endif()
  elseif(line MATCHES "^([^ ]+)\\.$")
    flush_suite()
    set(suite "${CMAKE_MATCH_1}")
    if(suite MATCHES "(^|/)DISABLED_")
      set(suite "")
    endif()
  endif()
endforeach()
flush_suite()

file(WRITE "${CTEST_FILE}" "${content}")
