# Debian's hardening flags for release builds (Release, RelWithDebInfo,
# MinSizeRel), as dpkg-buildflags gives them with every hardening feature on:
# _FORTIFY_SOURCE, -fstack-protector-strong, format checks, full RELRO and
# BIND_NOW (PIE is the compiler's default on Debian). Optimisation and debug
# flags stay with CMAKE_BUILD_TYPE; a cross build (MinGW) keeps its own. The sanitizer and fuzz builds are
# instrumented builds for testing and keep their own flags: _FORTIFY_SOURCE
# would hide overflows from AddressSanitizer behind the checked functions.
option(TQ38_HARDENING "Debian's hardening flags (dpkg-buildflags) in release builds" ON)

if(TQ38_HARDENING AND NOT TQ38_SANITIZE AND NOT TQ38_FUZZ AND NOT CMAKE_CROSSCOMPILING
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  find_program(TQ38_DPKG_BUILDFLAGS dpkg-buildflags)
  if(TQ38_DPKG_BUILDFLAGS)
    set(_tq38_release_configs "Release,RelWithDebInfo,MinSizeRel")
    foreach(_tq38_kind CPPFLAGS CXXFLAGS LDFLAGS)
      # Run in the source tree, so that -ffile-prefix-map maps it to ".".
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${TQ38_DPKG_BUILDFLAGS} --get ${_tq38_kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE _tq38_flags OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE _tq38_result)
      if(NOT _tq38_result EQUAL 0)
        message(WARNING "dpkg-buildflags --get ${_tq38_kind} failed; building without its flags")
        continue()
      endif()
      separate_arguments(_tq38_flags UNIX_COMMAND "${_tq38_flags}")
      list(FILTER _tq38_flags EXCLUDE REGEX "^-O|^-g")
      set(TQ38_HARDENING_${_tq38_kind} ${_tq38_flags})
      foreach(_tq38_flag IN LISTS _tq38_flags)
        if(_tq38_kind STREQUAL "LDFLAGS")
          add_link_options($<$<CONFIG:${_tq38_release_configs}>:${_tq38_flag}>)
        else()
          add_compile_options($<$<CONFIG:${_tq38_release_configs}>:${_tq38_flag}>)
        endif()
      endforeach()
    endforeach()
    message(STATUS "Hardening (release builds): ${TQ38_HARDENING_CPPFLAGS} ${TQ38_HARDENING_CXXFLAGS} ${TQ38_HARDENING_LDFLAGS}")
  else()
    message(STATUS "Hardening: dpkg-buildflags not found; building without Debian's flags")
  endif()
endif()
