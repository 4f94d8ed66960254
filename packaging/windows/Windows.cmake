# Windows: version information and icon in each .exe, the installer (NSIS)
# and the portable .zip, each with the programs, the read-me in Chinese and
# English, the licence and the manual pages as text.
#   cmake --build <build> --target windows_packages
# writes <build>/TQ38Tool-<version>-setup.exe and <build>/TQ38Tool-<version>-portable.zip.
set(_tq38_win ${CMAKE_CURRENT_LIST_DIR})

foreach(_tq38_prog tq38tool tq38ctl tq38sim)
  if(NOT TARGET ${_tq38_prog})
    continue()
  endif()
  set(TQ38_RC_NAME ${_tq38_prog})
  if(_tq38_prog STREQUAL tq38tool)
    set(TQ38_RC_DESCRIPTION "TQ38 Tool: configuration and test of the TQ38 digital I/O module")
    # The program's icon: Explorer, the task bar, the Start-menu entry.
    file(TO_CMAKE_PATH "${_tq38_win}/tq38tool.ico" _tq38_ico)
    set(TQ38_RC_ICON "1 ICON \"${_tq38_ico}\"")
  elseif(_tq38_prog STREQUAL tq38ctl)
    set(TQ38_RC_DESCRIPTION "tq38ctl: the TQ38 module from the command line")
    set(TQ38_RC_ICON "")
  else()
    set(TQ38_RC_DESCRIPTION "tq38sim: a simulated TQ38 module (serial device server, Modbus TCP gateway)")
    set(TQ38_RC_ICON "")
  endif()
  configure_file(${_tq38_win}/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${_tq38_prog}.rc @ONLY)
  target_sources(${_tq38_prog} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${_tq38_prog}.rc)
endforeach()

if(NOT TARGET tq38tool OR NOT TARGET tq38ctl OR NOT TARGET tq38sim)
  return()
endif()

# The documents both packages carry (windist.py: Windows line ends, the
# manual pages formatted by groff).
find_program(TQ38_PYTHON python3 REQUIRED)
set(_tq38_docdir ${CMAKE_CURRENT_BINARY_DIR}/windocs)
configure_file(${_tq38_win}/README.txt.in ${CMAKE_CURRENT_BINARY_DIR}/README.txt @ONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/copyright.in ${CMAKE_CURRENT_BINARY_DIR}/copyright @ONLY)
set(_tq38_pages)
set(_tq38_docs ${_tq38_docdir}/README.txt ${_tq38_docdir}/LICENSE.txt)
foreach(_tq38_prog tq38tool tq38ctl tq38sim)
  list(APPEND _tq38_pages ${CMAKE_CURRENT_SOURCE_DIR}/man/${_tq38_prog}.1)
  list(APPEND _tq38_docs ${_tq38_docdir}/docs/${_tq38_prog}.txt)
endforeach()
add_custom_command(OUTPUT ${_tq38_docs}
  COMMAND ${TQ38_PYTHON} ${_tq38_win}/windist.py docs ${_tq38_docdir}
          ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/copyright ${_tq38_pages}
  DEPENDS ${_tq38_win}/windist.py ${CMAKE_CURRENT_BINARY_DIR}/README.txt ${CMAKE_CURRENT_BINARY_DIR}/copyright
          ${_tq38_pages}
  COMMENT "Formatting the read-me, the licence and the manual pages for Windows" VERBATIM)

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
            -DDOCDIR=${_tq38_docdir}
            -DICON=${_tq38_win}/tq38tool.ico
            -DOUTFILE=${_tq38_setup}
            ${_tq38_win}/tq38tool.nsi
    DEPENDS tq38tool tq38ctl tq38sim ${_tq38_docs} ${_tq38_win}/tq38tool.nsi ${_tq38_win}/tq38tool.ico
    COMMENT "Building the installer ${_tq38_setup}" VERBATIM)
else()
  add_custom_command(OUTPUT ${_tq38_setup}
    COMMAND ${CMAKE_COMMAND} -E echo "makensis (Debian package nsis) is needed for the installer"
    COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
# The portable archive: the programs and the documents in a folder of their own.
set(_tq38_zipfiles $<TARGET_FILE:tq38tool> $<TARGET_FILE:tq38ctl> $<TARGET_FILE:tq38sim>
    ${_tq38_docdir}/README.txt ${_tq38_docdir}/LICENSE.txt)
foreach(_tq38_prog tq38tool tq38ctl tq38sim)
  list(APPEND _tq38_zipfiles ${_tq38_docdir}/docs/${_tq38_prog}.txt=docs/${_tq38_prog}.txt)
endforeach()
add_custom_command(OUTPUT ${_tq38_zip}
  COMMAND ${TQ38_PYTHON} ${_tq38_win}/windist.py zip ${_tq38_zip} TQ38Tool-${PROJECT_VERSION} ${_tq38_zipfiles}
  DEPENDS tq38tool tq38ctl tq38sim ${_tq38_docs} ${_tq38_win}/windist.py
  COMMENT "Building the portable archive ${_tq38_zip}" VERBATIM)
add_custom_target(windows_packages DEPENDS ${_tq38_setup} ${_tq38_zip})
