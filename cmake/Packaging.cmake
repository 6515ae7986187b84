# Installation layout and the Debian package (cpack -G DEB).
foreach(program nimbrel nimbrel-admin nimbrel-web tracegen)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES etc/nimbrelconf.yaml etc/nimbrel-web.yaml etc/nimbrel-alerts.yml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/nimbrel)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")

# The package adds the system configurations, the units of the service and the browser, and the
# retention timer.
if(NIMBREL_PACKAGE)
  install(FILES packaging/nimbrelconf.yaml packaging/nimbrel-web.yaml DESTINATION /etc/nimbrel)
  install(FILES packaging/nimbrel.service packaging/nimbrel-web.service
                packaging/nimbrel-retention.service packaging/nimbrel-retention.timer
          DESTINATION /lib/systemd/system)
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
