# Fails when a translation has an unfinished entry: lupdate reads the sources
# into a copy of the .ts file, and every text of the window that is new there,
# or still marked unfinished, is listed.
#   cmake -DLUPDATE=<lupdate> -DTS=<file.ts> -DWORK=<dir> -DSOURCES=<dir>,<dir> -P check_translations.cmake
string(REPLACE "," ";" _sources "${SOURCES}")
get_filename_component(_name ${TS} NAME)
file(MAKE_DIRECTORY ${WORK})
set(_copy ${WORK}/${_name})
file(COPY_FILE ${TS} ${_copy})
execute_process(COMMAND ${LUPDATE} -no-obsolete -locations none ${_sources} -ts ${_copy}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
message("${_out}${_err}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "lupdate failed (${_rc})")
endif()
file(READ ${_copy} _ts)
string(REGEX MATCHALL "<source>[^\n]*</source>[ \t\r\n]*<translation type=\"unfinished\"" _unfinished "${_ts}")
list(LENGTH _unfinished _count)
if(_count GREATER 0)
  foreach(_entry ${_unfinished})
    string(REGEX REPLACE "<source>([^\n]*)</source>.*" "\\1" _text "${_entry}")
    message("unfinished: ${_text}")
  endforeach()
  message(FATAL_ERROR "${_name}: ${_count} unfinished entries (cmake --build <dir> --target update_translations, then translate them)")
endif()
# A text that spans lines is matched by its first line only; count them all.
string(REGEX MATCHALL "type=\"unfinished\"" _all "${_ts}")
list(LENGTH _all _all_count)
if(_all_count GREATER 0)
  message(FATAL_ERROR "${_name}: ${_all_count} unfinished entries")
endif()
message("${_name}: every entry translated")
