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
