# What the Windows build (MinGW-w64, see cmake/toolchains/) needs beyond the
# common setup. Debian has no MinGW builds of our libraries, so:
#   - the header-only ones (Asio, nlohmann-json, CLI11, spdlog and fmt in their
#     header-only modes, the Khronos OpenCL headers) are taken from the host's
#     Debian packages, through a folder that holds only them, so that no other
#     host header can slip into a Windows compile;
#   - GoogleTest is compiled from the Debian source package's tree;
#   - OpenSSL has no Windows build here: TLS goes through the system's SChannel
#     instead (src/net/tls/schannel_*.cpp).
# The C and C++ runtimes and winpthread are linked statically, so that the
# programs run on a bare Windows with only the system's own DLLs.

set(ZELVO_HOST_INCLUDE_DIR /usr/include CACHE PATH "Where the host's Debian header packages live")
set(ZELVO_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")

set(_host_headers ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${_host_headers})
# header or folder -> Debian package that brings it
foreach(entry
    asio:libasio-dev asio.hpp:libasio-dev nlohmann:nlohmann-json3-dev CLI:libcli11-dev
    spdlog:libspdlog-dev fmt:libfmt-dev CL:opencl-headers)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 name)
  list(GET entry 1 package)
  if(NOT EXISTS ${ZELVO_HOST_INCLUDE_DIR}/${name})
    message(FATAL_ERROR "Windows build: ${ZELVO_HOST_INCLUDE_DIR}/${name} is missing (Debian package ${package}; scripts/install-deps installs it)")
  endif()
  file(CREATE_LINK ${ZELVO_HOST_INCLUDE_DIR}/${name} ${_host_headers}/${name} SYMBOLIC)
endforeach()

add_library(zelvo_host_headers INTERFACE)
target_include_directories(zelvo_host_headers SYSTEM INTERFACE ${_host_headers})

add_library(fmt::fmt INTERFACE IMPORTED)
target_link_libraries(fmt::fmt INTERFACE zelvo_host_headers)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

add_library(spdlog::spdlog INTERFACE IMPORTED)
target_link_libraries(spdlog::spdlog INTERFACE fmt::fmt)
# Debian's spdlog uses the external fmt (its tweakme.h says so); without a
# compiled library it is header-only.
target_compile_definitions(spdlog::spdlog INTERFACE SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_link_libraries(nlohmann_json::nlohmann_json INTERFACE zelvo_host_headers)

add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_link_libraries(CLI11::CLI11 INTERFACE zelvo_host_headers)

add_library(OpenCL::Headers INTERFACE IMPORTED)
target_link_libraries(OpenCL::Headers INTERFACE zelvo_host_headers)

if(ZELVO_BUILD_TESTS)
  if(NOT EXISTS ${ZELVO_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR "Windows build: GoogleTest sources not found in ${ZELVO_GOOGLETEST_SOURCE_DIR} (Debian package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  # It names its targets GTest::gtest, GTest::gmock, GTest::gtest_main itself.
  add_subdirectory(${ZELVO_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# Windows 10 and later; Asio talks to Winsock.
add_compile_definitions(_WIN32_WINNT=0x0A00 WIN32_LEAN_AND_MEAN NOMINMAX)
add_link_options(-static)
