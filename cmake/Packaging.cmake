# Installation layout and the Debian package (cpack -G DEB).
if(TARGET nimbrel)
  install(TARGETS nimbrel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET nimbrel-web)
  install(TARGETS nimbrel-web RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(TARGET tracegen)
  install(TARGETS tracegen RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
install(FILES etc/nimbrelconf.yaml etc/nimbrel-web.yaml etc/schema.sql etc/nimbrel-alerts.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/nimbrel)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")

# The package adds the system configuration and the service unit.
if(NIMBREL_PACKAGE)
  install(FILES packaging/nimbrelconf.yaml DESTINATION /etc/nimbrel)
  install(FILES packaging/nimbrel.service packaging/nimbrel-web.service
          DESTINATION /lib/systemd/system)
  install(FILES packaging/nimbrel-web.yaml DESTINATION /etc/nimbrel)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nimbrel)
set(CPACK_PACKAGE_VENDOR "nimbrel developers")
set(CPACK_PACKAGE_CONTACT "nimbrel developers <nimbrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "trace-capture service of a 5G core: stores traced signalling messages in MySQL")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
# The shared libraries (libmariadb3, libfyaml0, libpcap0.8, libmicrohttpd12, libsystemd0, ...)
# become Depends through dpkg-shlibdeps.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "tshark, adduser")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mariadb-server")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${PROJECT_SOURCE_DIR}/packaging/postinst;${PROJECT_SOURCE_DIR}/packaging/prerm;${PROJECT_SOURCE_DIR}/packaging/postrm;${PROJECT_SOURCE_DIR}/packaging/conffiles")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
