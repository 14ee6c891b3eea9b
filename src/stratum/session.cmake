# The Stratum session with the pool bridge and the found-share channel that the
# mining threads feed. Included from this directory's CMakeLists.txt after the wire
# layer (zelvo_stratum_wire) is defined.
set(ZELVO_STRATUM_SOURCES ${CMAKE_CURRENT_LIST_DIR}/share_channel.cpp)
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/session.cpp)
  list(APPEND ZELVO_STRATUM_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/share_stats.cpp)
endif()
add_library(zelvo_stratum STATIC ${ZELVO_STRATUM_SOURCES})
target_include_directories(zelvo_stratum PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(zelvo_stratum
  PUBLIC zelvo_stratum_wire zelvo_pow zelvo_logging zelvo_asio zelvo_common
  PRIVATE zelvo_warnings)
target_compile_features(zelvo_stratum PUBLIC cxx_std_20)
