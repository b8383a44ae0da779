# One way to register a test: orvelta_add_test(NAME SOURCES ... LIBS ... [QT] [ROOT] [LABELS ...])
#   QT    the test is a Qt Test program (QTest::qExec); it runs on the offscreen platform.
#   ROOT  the test needs root and network namespaces; without them its cases print
#         "[  SKIPPED ]" and CTest reports the test as skipped rather than passed.
# Other tests use GoogleTest with its own main. Only a build with tests needs it.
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

function(orvelta_add_test name)
  cmake_parse_arguments(T "QT;ROOT" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS})
  if(T_QT)
    find_package(Qt6 REQUIRED COMPONENTS Test)
    target_link_libraries(${name} PRIVATE Qt6::Test)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set(env "QT_QPA_PLATFORM=offscreen"
          "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
          "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0")
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}"
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]|SKIP   : ")
  if(WIN32)
    list(APPEND env "WINEPREFIX=${PROJECT_BINARY_DIR}/wine-prefix")
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" FIXTURES_REQUIRED wine_prefix)
  endif()
  if(T_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
  endif()
  if(T_ROOT)
    # Namespaced tests build their own hosts; one at a time keeps names and sysctls apart.
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK netns)
    list(APPEND T_LABELS root)
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
