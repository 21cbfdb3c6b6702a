# The Debian package "tarvelond", made by `cpack` in the build folder: the
# headless server, the Services program, the web page and the systemd unit,
# in the places Debian keeps them, run as the system user "tarvelon" with
# /var/lib/tarvelon as the data folder:
#
#   /usr/lib/tarvelon/tarvelond, _services   the programs, side by side (the
#                                            server starts _services from its
#                                            own folder)
#   /usr/lib/tarvelon/web -> /usr/share/tarvelon/web   the page, found beside
#                                            the programs
#   /usr/bin/tarvelond -> /usr/lib/tarvelon/tarvelond
#   /usr/lib/systemd/system/tarvelond.service   TARVELON_DATA=/var/lib/tarvelon
#
# These rules belong to the component "deb" and are left out of a plain
# `cmake --install`, which keeps making the self-contained folder.
set(TARVELON_DEB_PROGRAMS lib/tarvelon)
set(TARVELON_DEB_LINKS ${CMAKE_CURRENT_BINARY_DIR}/deb)
install(TARGETS tarvelond _services RUNTIME DESTINATION ${TARVELON_DEB_PROGRAMS}
        COMPONENT deb EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/web/ DESTINATION share/tarvelon/web
        COMPONENT deb EXCLUDE_FROM_ALL)
file(MAKE_DIRECTORY ${TARVELON_DEB_LINKS}/bin ${TARVELON_DEB_LINKS}/programs)
file(CREATE_LINK ../lib/tarvelon/tarvelond ${TARVELON_DEB_LINKS}/bin/tarvelond SYMBOLIC)
file(CREATE_LINK ../../share/tarvelon/web ${TARVELON_DEB_LINKS}/programs/web SYMBOLIC)
install(FILES ${TARVELON_DEB_LINKS}/bin/tarvelond DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${TARVELON_DEB_LINKS}/programs/web DESTINATION ${TARVELON_DEB_PROGRAMS}
        COMPONENT deb EXCLUDE_FROM_ALL)
tarvelon_unit(deb/tarvelond.service /var/lib/tarvelon /usr/bin/tarvelond
  "Installed by the tarvelond package; `systemctl enable --now tarvelond` starts it.")
install(FILES ${TARVELON_DEB_LINKS}/tarvelond.service DESTINATION lib/systemd/system
        COMPONENT deb EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/tarvelond
        COMPONENT deb EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvelond)
set(CPACK_PACKAGE_VENDOR tarvelon)
set(CPACK_PACKAGE_CONTACT "tarvelon <dev@tarvelon.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "chat network for the MSN Chat dialects and IRC/IRCX (headless server)")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Only the component "deb", as one package.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL deb)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME tarvelond)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A self-contained chat network for one machine: a directory server (TCP 6667),\n"
  "a chat server (TCP 6668) and a web page (TCP 8080) speaking the MSN Chat\n"
  "IRC dialects and plain IRC/IRCX. The unit tarvelond.service runs it as the\n"
  "system user tarvelon with its data in /var/lib/tarvelon.")
string(REPLACE ";" "" CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_PACKAGE_DESCRIPTION}")
# The libraries the programs link, from dpkg-shlibdeps; adduser for postinst.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/postinst ${CMAKE_CURRENT_LIST_DIR}/prerm ${CMAKE_CURRENT_LIST_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
