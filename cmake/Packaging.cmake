# Installation and the Debian package.
#   cmake --install <build> [--prefix DIR]   installs tq38tool, tq38ctl, tq38sim,
#                                            the desktop entry and the icon
#   cpack --config <build>/CPackConfig.cmake -G DEB   builds tq38tool_<version>_<arch>.deb
# The package depends on Debian's Qt 6 runtime packages (found by dpkg-shlibdeps)
# and on the Qt platform plugins, which no library names.
include(GNUInstallDirs)

foreach(_tq38_prog tq38tool tq38ctl tq38sim)
  if(TARGET ${_tq38_prog})
    install(TARGETS ${_tq38_prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/tq38tool.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(_tq38_size 32 64)
  set(_tq38_icon ${PROJECT_SOURCE_DIR}/src/app/resources/icon${_tq38_size}.png)
  if(EXISTS ${_tq38_icon})
    install(FILES ${_tq38_icon}
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${_tq38_size}x${_tq38_size}/apps
            RENAME tq38tool.png)
  endif()
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tq38tool)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "TQ38 Tool maintainers")
set(CPACK_PACKAGE_CONTACT "TQ38 Tool maintainers <maintainers@users.noreply.c-seed-74cb5dee.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "configuration and test tool for the TQ38 serial digital I/O module")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "configuration and test tool for the TQ38 serial digital I/O module
 tq38tool is the desktop program, tq38ctl the command-line tool for scripts
 and production lines, tq38sim a simulated module on a pseudo-terminal.
 The module is driven over Modbus RTU (functions 03 and 06).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-arphic-uming")
set(CPACK_STRIP_FILES ON)
include(CPack)
