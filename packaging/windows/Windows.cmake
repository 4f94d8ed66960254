# Windows: version information and icon in each .exe, the installer (NSIS)
# and the portable .zip.
#   cmake --build <build> --target windows_packages
# writes <build>/TQ38Tool-<version>-setup.exe and <build>/TQ38Tool-<version>-portable.zip.
set(_tq38_win ${CMAKE_CURRENT_LIST_DIR})

foreach(_tq38_prog tq38tool tq38ctl)
  if(NOT TARGET ${_tq38_prog})
    continue()
  endif()
  set(TQ38_RC_NAME ${_tq38_prog})
  if(_tq38_prog STREQUAL tq38tool)
    set(TQ38_RC_DESCRIPTION "TQ38 Tool: configuration and test of the TQ38 digital I/O module")
    # The program's icon: Explorer, the task bar, the Start-menu entry.
    file(TO_CMAKE_PATH "${_tq38_win}/tq38tool.ico" _tq38_ico)
    set(TQ38_RC_ICON "1 ICON \"${_tq38_ico}\"")
  else()
    set(TQ38_RC_DESCRIPTION "tq38ctl: the TQ38 module from the command line")
    set(TQ38_RC_ICON "")
  endif()
  configure_file(${_tq38_win}/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${_tq38_prog}.rc @ONLY)
  target_sources(${_tq38_prog} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${_tq38_prog}.rc)
endforeach()

if(NOT TARGET tq38tool OR NOT TARGET tq38ctl)
  return()
endif()

find_program(TQ38_MAKENSIS makensis)
set(_tq38_setup ${CMAKE_BINARY_DIR}/TQ38Tool-${PROJECT_VERSION}-setup.exe)
set(_tq38_zip ${CMAKE_BINARY_DIR}/TQ38Tool-${PROJECT_VERSION}-portable.zip)
if(TQ38_MAKENSIS)
  add_custom_command(OUTPUT ${_tq38_setup}
    COMMAND ${TQ38_MAKENSIS} -V2 -INPUTCHARSET UTF8
            -DVERSION=${PROJECT_VERSION}
            -DVERSION_QUAD=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0
            -DPUBLISHER=${TQ38_MAINTAINER_NAME}
            -DBINDIR=$<TARGET_FILE_DIR:tq38tool>
            -DICON=${_tq38_win}/tq38tool.ico
            -DOUTFILE=${_tq38_setup}
            ${_tq38_win}/tq38tool.nsi
    DEPENDS tq38tool tq38ctl ${_tq38_win}/tq38tool.nsi ${_tq38_win}/tq38tool.ico
    COMMENT "Building the installer ${_tq38_setup}" VERBATIM)
else()
  add_custom_command(OUTPUT ${_tq38_setup}
    COMMAND ${CMAKE_COMMAND} -E echo "makensis (Debian package nsis) is needed for the installer"
    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
# The portable archive: the two programs in a folder of their own.
set(_tq38_zipdir ${CMAKE_CURRENT_BINARY_DIR}/portable/TQ38Tool-${PROJECT_VERSION})
add_custom_command(OUTPUT ${_tq38_zip}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${CMAKE_CURRENT_BINARY_DIR}/portable
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_tq38_zipdir}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:tq38tool> $<TARGET_FILE:tq38ctl> ${_tq38_zipdir}
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_CURRENT_BINARY_DIR}/portable
          ${CMAKE_COMMAND} -E tar cf ${_tq38_zip} --format=zip TQ38Tool-${PROJECT_VERSION}
  DEPENDS tq38tool tq38ctl
  COMMENT "Building the portable archive ${_tq38_zip}" VERBATIM)
add_custom_target(windows_packages DEPENDS ${_tq38_setup} ${_tq38_zip})
