# zelvo_add_test(NAME <name> SOURCES <file>... [LIBS <target>...] LABELS <label>...
#                [DEPENDS <target>...] [TEST_PREFIX <prefix>] [SERIAL])
# builds one GoogleTest program with the shared support (tests/support), registers
# its tests with CTest under the given labels, and makes the programs it runs
# (DEPENDS) current before it. TEST_PREFIX goes before the CTest names of its tests,
# for a program that runs the same tests as another against another build of the code.
# SERIAL: its tests run while no other test does (RUN_SERIAL), for tests that
# measure rates the load of other tests would upset.
#
# Labels say where a test runs besides the normal suite:
#   unit:    again under AddressSanitizer + UndefinedBehaviorSanitizer
#   threads: again under ThreadSanitizer
#   e2e:     runs the real programs (zelvo_miner, zelvo_testbridge)
#   opencl:  runs the OpenCL kernel on the machine's device (PoCL)
#   windows: runs Windows programs under Wine (every test of the Windows build)
#   browser: runs the miner's page in headless Chromium
#   monitoring: checks the Prometheus rules (promtool) and runs them in a real
#            Prometheus server
# zelvo_tests_<label> builds every test with that label (the sanitizer builds build
# only what they run).
#
# In the Windows build every test program is one CTest test, run under Wine
# (CMAKE_CROSSCOMPILING_EMULATOR) inside the `wine` fixture: each Wine process start
# costs about a second, too much for one process per test case.
set(ZELVO_TEST_LABELS unit threads e2e opencl windows browser monitoring)

# Test executables stay out of bin/, so that they never sit beside plug-ins by accident.
set(ZELVO_TEST_OUTPUT ${CMAKE_BINARY_DIR}/tests)

function(_zelvo_check_labels name)
  if(NOT ARGN)
    message(FATAL_ERROR "test ${name}: give its LABELS (${ZELVO_TEST_LABELS})")
  endif()
  foreach(label IN LISTS ARGN)
    if(NOT label IN_LIST ZELVO_TEST_LABELS)
      message(FATAL_ERROR "test ${name}: unknown label ${label} (known: ${ZELVO_TEST_LABELS})")
    endif()
  endforeach()
endfunction()

# The labels and, on Windows, the Wine fixture of tests added with add_test.
function(_zelvo_test_properties)
  cmake_parse_arguments(P "" "" "TESTS;LABELS" ${ARGN})
  set(labels ${P_LABELS})
  if(WIN32)
    list(APPEND labels windows)
    set_tests_properties(${P_TESTS} PROPERTIES FIXTURES_REQUIRED wine)
  endif()
  list(REMOVE_DUPLICATES labels)
  set_tests_properties(${P_TESTS} PROPERTIES LABELS "${labels}")
endfunction()

function(zelvo_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TEST_PREFIX" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS OR NOT T_NAME OR NOT T_SOURCES)
    message(FATAL_ERROR "zelvo_add_test(${T_NAME}): needs NAME and SOURCES; unknown: ${T_UNPARSED_ARGUMENTS}")
  endif()
  _zelvo_check_labels(${T_NAME} ${T_LABELS})

  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zelvo_test_support GTest::gtest GTest::gmock GTest::gtest_main
                                          zelvo_warnings)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZELVO_TEST_OUTPUT})
  target_compile_definitions(${T_NAME} PRIVATE ZELVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()

  set(serial FALSE)
  if(T_SERIAL)
    set(serial TRUE)
  endif()
  if(WIN32)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    _zelvo_test_properties(TESTS ${T_NAME} LABELS ${T_LABELS})
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL ${serial})
  else()
    gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${T_TEST_PREFIX}")
    # Labels are set once ctest has read the discovered names: passed through
    # gtest_discover_tests, a list of labels would be flattened into one.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
    file(WRITE ${label_script}
      "foreach(name IN LISTS ${T_NAME}_TESTS)\n"
      "  set_tests_properties(\"\${name}\" PROPERTIES LABELS \"${T_LABELS}\" RUN_SERIAL ${serial})\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  endif()

  foreach(label IN LISTS T_LABELS)
    if(NOT TARGET zelvo_tests_${label})
      add_custom_target(zelvo_tests_${label})
    endif()
    add_dependencies(zelvo_tests_${label} ${T_NAME})
  endforeach()
endfunction()

# zelvo_add_test_command(<name> LABELS <label>... [ENVIRONMENT <VAR=value>...]
#                        COMMAND <test program> <argument>...)
# one more run of a test program built with zelvo_add_test, under other settings.
function(zelvo_add_test_command name)
  cmake_parse_arguments(C "" "" "LABELS;ENVIRONMENT;COMMAND" ${ARGN})
  if(C_UNPARSED_ARGUMENTS OR NOT C_COMMAND)
    message(FATAL_ERROR "zelvo_add_test_command(${name}): needs COMMAND; unknown: ${C_UNPARSED_ARGUMENTS}")
  endif()
  _zelvo_check_labels(${name} ${C_LABELS})
  add_test(NAME ${name} COMMAND ${C_COMMAND})
  if(C_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${C_ENVIRONMENT}")
  endif()
  _zelvo_test_properties(TESTS ${name} LABELS ${C_LABELS})
endfunction()
