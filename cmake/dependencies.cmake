# Every third-party piece of the build comes from a Debian package that
# scripts/install-deps installs. A missing one stops the configuration with the
# name of the package, so that a build never goes on without part of the product.

# zelvo_find_package(<package> DEBIAN <debian-package> [find_package arguments...])
macro(zelvo_find_package package)
  cmake_parse_arguments(_zfp "" "DEBIAN" "" ${ARGN})
  find_package(${package} ${_zfp_UNPARSED_ARGUMENTS} QUIET)
  if(NOT ${package}_FOUND)
    message(FATAL_ERROR "${package} was not found: install the Debian package ${_zfp_DEBIAN} "
                        "(scripts/install-deps installs everything the build needs)")
  endif()
endmacro()

# zelvo_find_header(<variable> <header> DEBIAN <debian-package>): the folder that holds <header>.
function(zelvo_find_header variable header)
  cmake_parse_arguments(_zfh "" "DEBIAN" "" ${ARGN})
  find_path(${variable} ${header})
  if(NOT ${variable})
    message(FATAL_ERROR "${header} was not found: install the Debian package ${_zfh_DEBIAN} "
                        "(scripts/install-deps installs everything the build needs)")
  endif()
endfunction()

find_package(Threads REQUIRED)
if(WIN32)
  # Header-only builds from the host's packages, GoogleTest from its sources.
  include(${CMAKE_CURRENT_LIST_DIR}/windows.cmake)
else()
  zelvo_find_package(fmt DEBIAN libfmt-dev)
  zelvo_find_package(spdlog DEBIAN libspdlog-dev)
  zelvo_find_package(nlohmann_json DEBIAN nlohmann-json3-dev)
  zelvo_find_package(CLI11 DEBIAN libcli11-dev CONFIG)
  zelvo_find_package(OpenCLHeaders DEBIAN opencl-headers CONFIG)
  if(ZELVO_BUILD_TESTS)
    zelvo_find_package(GTest DEBIAN "libgtest-dev and libgmock-dev")
  endif()
endif()

# Standalone Asio is header-only.
add_library(zelvo_asio INTERFACE)
target_compile_definitions(zelvo_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED
  # Asio 1.22 enables co_await support by compiler version, which misses clang 14.
  $<$<CXX_COMPILER_ID:Clang>:ASIO_HAS_CO_AWAIT=1>)
target_link_libraries(zelvo_asio INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(zelvo_asio INTERFACE zelvo_host_headers ws2_32 mswsock)
else()
  zelvo_find_header(ZELVO_ASIO_INCLUDE_DIR asio.hpp DEBIAN libasio-dev)
  target_include_directories(zelvo_asio SYSTEM INTERFACE ${ZELVO_ASIO_INCLUDE_DIR})
endif()

# OpenSSL: TLS pool connections (ZELVO_TLS), and the references of the
# proof-of-work tests and benchmarks (SHA3-256, SHA-256). The Windows build has none; what needs it is left out there.
if(WIN32)
  set(ZELVO_WITH_OPENSSL OFF)
else()
  set(ZELVO_WITH_OPENSSL ON)
endif()
if(ZELVO_TLS OR (ZELVO_WITH_OPENSSL AND (ZELVO_BUILD_TESTS OR ZELVO_BUILD_BENCH)))
  zelvo_find_package(OpenSSL DEBIAN libssl-dev)
endif()
if(ZELVO_BUILD_BENCH)
  zelvo_find_package(benchmark DEBIAN libbenchmark-dev)
endif()
# systemd's notify protocol (sd_notify), for the miner run as a service on Linux.
if(NOT WIN32)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(LIBSYSTEMD QUIET IMPORTED_TARGET GLOBAL libsystemd)
  endif()
  if(NOT LIBSYSTEMD_FOUND)
    message(FATAL_ERROR "libsystemd was not found: install the Debian packages libsystemd-dev and pkg-config "
                        "(scripts/install-deps installs everything the build needs)")
  endif()
endif()
