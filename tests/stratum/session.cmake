# Tests of the found-share channel and the Stratum session (included from this
# directory's CMakeLists.txt).
zelvo_add_test(NAME share_channel_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/share_channel_test.cpp
  LIBS zelvo_stratum
  LABELS unit threads)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp)
  zelvo_add_test(NAME session_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
    LIBS zelvo_stratum
    LABELS unit threads)
endif()

# zelvo_add_test passes its labels through gtest_discover_tests, which flattens
# "unit;threads" into "LABELS unit threads" and loses "threads". Set both labels on
# the discovered tests once ctest has read their names.
set(ZELVO_SESSION_LABEL_SCRIPT "")
foreach(target share_channel_test session_test)
  if(TARGET ${target})
    string(APPEND ZELVO_SESSION_LABEL_SCRIPT
      "foreach(name IN LISTS ${target}_TESTS)\n"
      "  set_tests_properties(\"\${name}\" PROPERTIES LABELS \"unit;threads\")\n"
      "endforeach()\n")
  endif()
endforeach()
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/session_test_labels.cmake "${ZELVO_SESSION_LABEL_SCRIPT}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/session_test_labels.cmake)
