# tq38_add_test(<name> <source>... [LIBS <target>...] [LABELS <label>...]
#               [TIMEOUT <s>] [SERIAL])
# Builds one test executable into bin/ and registers it with CTest in one line.
# Tests run on Qt's offscreen platform. SERIAL: the test runs alone (real-time
# tests against pseudo-terminals, benchmarks).
function(tq38_add_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TQ38_BIN_DIR=${CMAKE_BINARY_DIR}/bin"
    LABELS "${T_LABELS}"
    RUN_SERIAL ${T_SERIAL})
endfunction()
