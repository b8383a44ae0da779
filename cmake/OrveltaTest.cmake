# One way to register a test:
#   orvelta_add_test(NAME SOURCES ... LIBS ... [QT] [ROOT] [TIMEOUT S] [COST S]
#                    [PARTS PART FILTER ...] [LABELS ...])
#   QT    the test is a Qt Test program (QTest::qExec); it runs on the offscreen platform.
#   ROOT  the test needs root and network namespaces; without them its cases skip and
#         CTest reports the test as skipped rather than passed.
#   COST  about how many seconds it runs: CTest starts the longest first, so that a long
#         one does not begin last on a fresh checkout, which has no timings yet.
#   PARTS splits a GoogleTest program whose cases mostly wait (on time-outs, on a
#         router's ICMP limit) into CTest tests NAME/PART, each running the cases that
#         match its --gtest_filter, so that they wait side by side.
# Other tests use GoogleTest, ending through RunAllTestsForCTest (tests/support): its exit
# status says "skipped" only when every case skipped, so a skipped case never hides a
# failed one. Only a build with tests needs GoogleTest.
#
# In the Windows cross build GoogleTest is built from the sources Debian ships in
# /usr/src/googletest, and every test runs under Wine (CMAKE_CROSSCOMPILING_EMULATOR)
# in one prefix that the fixture wine_prefix starts once per test run.
if(WIN32)
  set(ORVELTA_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${ORVELTA_GOOGLETEST_SOURCE} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  if(ORVELTA_BUILD_TESTS)
    enable_testing()
    set(wine_run ${CMAKE_CROSSCOMPILING_EMULATOR})
    add_test(NAME wine_prefix_start COMMAND ${wine_run} --boot)
    add_test(NAME wine_prefix_stop COMMAND ${wine_run} --stop)
    set_tests_properties(wine_prefix_start PROPERTIES FIXTURES_SETUP wine_prefix
                         ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix")
    set_tests_properties(wine_prefix_stop PROPERTIES FIXTURES_CLEANUP wine_prefix
                         ENVIRONMENT "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix")
  endif()
elseif(ORVELTA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()

if(ORVELTA_BUILD_TESTS)
  add_library(orvelta_ctest_outcome STATIC ${PROJECT_SOURCE_DIR}/tests/support/ctest_outcome.cpp)
  target_include_directories(orvelta_ctest_outcome PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(orvelta_ctest_outcome PUBLIC GTest::gtest)
  # Its own library, so that a program with a main of its own never links this one.
  add_library(orvelta_ctest_main STATIC ${PROJECT_SOURCE_DIR}/tests/support/ctest_main.cpp)
  target_link_libraries(orvelta_ctest_main PUBLIC orvelta_ctest_outcome)
endif()

function(orvelta_add_test name)
  cmake_parse_arguments(T "QT;ROOT" "TIMEOUT;COST" "SOURCES;LIBS;LABELS;PARTS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(T_QT)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    target_link_libraries(${name} PRIVATE Qt6::Test)
  else()
    target_link_libraries(${name} PRIVATE orvelta_ctest_main GTest::gtest GTest::gmock)
  endif()
  set(tests)
  if(T_PARTS)
    while(T_PARTS)
      list(POP_FRONT T_PARTS part filter)
      add_test(NAME ${name}/${part} COMMAND ${name} --gtest_filter=${filter})
      list(APPEND tests ${name}/${part})
    endwhile()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  set(env "QT_QPA_PLATFORM=offscreen"
          "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
  set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${env}")
  if(T_QT)
    # A Qt Test program skips as a whole only from initTestCase, and then runs no case
    # that could fail; a skip anywhere else leaves the verdict to the exit status.
    set_tests_properties(${tests} PROPERTIES
                         SKIP_REGULAR_EXPRESSION "SKIP   : [A-Za-z_:]*::initTestCase\\(\\)")
  else()
    set_tests_properties(${tests} PROPERTIES SKIP_RETURN_CODE 77)
  endif()
  if(WIN32)
    list(APPEND env "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix")
    set_tests_properties(${tests} PROPERTIES ENVIRONMENT "${env}" FIXTURES_REQUIRED wine_prefix)
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${tests} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_COST)
    set_tests_properties(${tests} PROPERTIES COST ${T_COST})
  endif()
  # The label lets scripts/test.sh run the namespaced tests in a CTest of their own,
  # beside the others: they mostly wait (on time-outs, on a router's ICMP limit). Each
  # builds its own network under its own names and sets sysctls only inside it, so they
  # may also run side by side.
  if(T_ROOT)
    list(APPEND T_LABELS root)
  endif()
  if(T_LABELS)
    set_tests_properties(${tests} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
