# One way to register a test: orvelta_add_test(NAME SOURCES ... LIBS ... [QT] [ROOT] [LABELS ...])
#   QT    the test is a Qt Test program (QTest::qExec); it runs on the offscreen platform.
#   ROOT  the test needs root and network namespaces; without them its cases print
#         "[  SKIPPED ]" and CTest reports the test as skipped rather than passed.
# Other tests use GoogleTest with its own main. Only a build with tests needs it.
if(ORVELTA_BUILD_TESTS)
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
