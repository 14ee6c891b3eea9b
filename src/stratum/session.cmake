# The Stratum session with the pool bridge: its tasks, and the ledger of the shares it
# submits. Included from this directory's CMakeLists.txt after the wire layer
# (zelvo_stratum_wire) is defined.
add_library(zelvo_stratum STATIC
  ${CMAKE_CURRENT_LIST_DIR}/session.cpp
  ${CMAKE_CURRENT_LIST_DIR}/share_ledger.cpp)
target_include_directories(zelvo_stratum PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zelvo_stratum
  PUBLIC zelvo_stratum_wire zelvo_work zelvo_status zelvo_pow zelvo_logging zelvo_asio zelvo_common
  PRIVATE zelvo_warnings)
target_compile_features(zelvo_stratum PUBLIC cxx_std_20)
# g++ 12 pairs Asio's coroutine-frame operator delete with the aligned allocation
# inside its operator new and warns about a mismatch that is not there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/session.cpp
    PROPERTIES COMPILE_OPTIONS -Wno-mismatched-new-delete)
endif()
