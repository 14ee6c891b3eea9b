# Installing the miner, and its Debian package (cpack -G DEB; scripts/package).
#
#   <prefix>/lib/zelvo-miner/zelvo_miner, libzelvoopencl.so   side by side: plug-ins
#                                                            are found beside the real
#                                                            executable
#   <prefix>/bin/zelvo_miner -> ../lib/zelvo-miner/zelvo_miner
#   <sysconfdir>/zelvo-miner/config.json                     the example, a conffile
#   <prefix>/lib/systemd/system/zelvo-miner.service
#   <prefix>/share/doc/zelvo-miner/                          README, the example again
#
# Only the product is installed: no test, tool or benchmark. Linux only.
include(GNUInstallDirs)

set(ZELVO_LIB_DIR ${CMAKE_INSTALL_LIBDIR}/zelvo-miner)
if(CMAKE_INSTALL_LIBDIR MATCHES "^lib/")
  # Debian's multiarch lib/x86_64-linux-gnu is for shared libraries; the miner's
  # own folder stays under lib/.
  set(ZELVO_LIB_DIR lib/zelvo-miner)
endif()
set(ZELVO_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/zelvo-miner)
# Absolute: /etc for the prefix /usr, <prefix>/etc otherwise (GNUInstallDirs). The
# package is built with the prefix /usr (scripts/package), so that these and the
# unit's paths are the system's.
set(ZELVO_CONF_DIR ${CMAKE_INSTALL_FULL_SYSCONFDIR}/zelvo-miner)

install(TARGETS zelvo_miner RUNTIME DESTINATION ${ZELVO_LIB_DIR})
install(TARGETS zelvoopencl LIBRARY DESTINATION ${ZELVO_LIB_DIR})

# The link is made in the build folder and installed as a link.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/install-links)
file(CREATE_LINK ../lib/zelvo-miner/zelvo_miner ${CMAKE_BINARY_DIR}/install-links/zelvo_miner SYMBOLIC)
install(FILES ${CMAKE_BINARY_DIR}/install-links/zelvo_miner DESTINATION ${CMAKE_INSTALL_BINDIR})

# The unit names the installed paths (ZELVO_BIN_DIR, ZELVO_CONFIG_FILE, ZELVO_DOC_DIR).
block(SCOPE_FOR VARIABLES)
  set(ZELVO_BIN_DIR ${CMAKE_INSTALL_FULL_BINDIR})
  set(ZELVO_CONFIG_FILE ${ZELVO_CONF_DIR}/config.json)
  set(ZELVO_DOC_DIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/zelvo-miner)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/zelvo-miner.service.in ${CMAKE_BINARY_DIR}/zelvo-miner.service @ONLY)
endblock()
install(FILES ${CMAKE_BINARY_DIR}/zelvo-miner.service DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/config.example.json DESTINATION ${ZELVO_CONF_DIR} RENAME config.json)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/config.example.json
        DESTINATION ${ZELVO_DOC_DIR})

set(CPACK_PACKAGE_NAME zelvo-miner)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Zelvo miner developers")
set(CPACK_PACKAGE_CONTACT "Zelvo miner developers <miner@zelvo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Processor and graphics-card miner for the Zelvo network")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "zelvo_miner takes jobs from a pool over Stratum (plain TCP or TLS), searches nonces on processor threads "
       "and, through its OpenCL plug-in, on graphics cards, and submits every share. It runs as a systemd service "
       "with its settings in /etc/zelvo-miner/config.json.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The OpenCL library is opened at run time, so no library dependency names it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ocl-icd-libopencl1")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pocl-opencl-icd | mesa-opencl-icd")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_GENERATOR DEB)
include(CPack)
