# zelvo_add_test(NAME <name> SOURCES <file>... [LIBS <target>...] LABELS <label>...
#                [DEPENDS <target>...])
# builds one GoogleTest program with the shared support (tests/support), registers
# each of its tests with CTest under the given labels, and makes the programs it
# runs (DEPENDS) current before it.
#
# Labels say where a test runs besides the normal suite:
#   unit:    again under AddressSanitizer + UndefinedBehaviorSanitizer
#   threads: again under ThreadSanitizer
#   e2e:     runs the real programs (zelvo_miner, zelvo_testbridge)
#   opencl:  runs the OpenCL kernel on the machine's device (PoCL)
# zelvo_tests_<label> builds every test with that label (the sanitizer builds build
# only what they run).
set(ZELVO_TEST_LABELS unit threads e2e opencl)

# Test executables stay out of bin/, so that they never sit beside plug-ins by accident.
set(ZELVO_TEST_OUTPUT ${CMAKE_BINARY_DIR}/tests)

function(zelvo_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;DEPENDS" ${ARGN})
  if(T_UNPARSED_ARGUMENTS OR NOT T_NAME OR NOT T_SOURCES)
    message(FATAL_ERROR "zelvo_add_test(${T_NAME}): needs NAME and SOURCES; unknown: ${T_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT T_LABELS)
    message(FATAL_ERROR "zelvo_add_test(${T_NAME}): give its LABELS (${ZELVO_TEST_LABELS})")
  endif()
  foreach(label IN LISTS T_LABELS)
    if(NOT label IN_LIST ZELVO_TEST_LABELS)
      message(FATAL_ERROR "zelvo_add_test(${T_NAME}): unknown label ${label} (known: ${ZELVO_TEST_LABELS})")
    endif()
  endforeach()

  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} zelvo_test_support GTest::gtest GTest::gmock GTest::gtest_main
                                          zelvo_warnings)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ZELVO_TEST_OUTPUT})
  target_compile_definitions(${T_NAME} PRIVATE ZELVO_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60)

  # Labels are set once ctest has read the discovered names: passed through
  # gtest_discover_tests, a list of labels would be flattened into one.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_labels.cmake)
  file(WRITE ${label_script}
    "foreach(name IN LISTS ${T_NAME}_TESTS)\n"
    "  set_tests_properties(\"\${name}\" PROPERTIES LABELS \"${T_LABELS}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
  foreach(label IN LISTS T_LABELS)
    if(NOT TARGET zelvo_tests_${label})
      add_custom_target(zelvo_tests_${label})
    endif()
    add_dependencies(zelvo_tests_${label} ${T_NAME})
  endforeach()
endfunction()
