# Tests of the Stratum session and the ledger of its shares (included from this
# directory's CMakeLists.txt).
zelvo_add_test(NAME share_ledger_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/share_ledger_test.cpp
  LIBS zelvo_stratum
  LABELS unit)
zelvo_add_test(NAME session_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/session_test.cpp
  LIBS zelvo_stratum
  LABELS unit threads)
