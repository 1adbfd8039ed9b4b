# Shared build settings for every Quenlet target.

# Build id: the short git commit when the source is a git checkout, else "dev".
execute_process(COMMAND git rev-parse --short=10 HEAD
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  OUTPUT_VARIABLE QUENLET_BUILD_ID OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_QUIET RESULT_VARIABLE _quenlet_git_rc)
if(NOT _quenlet_git_rc EQUAL 0 OR QUENLET_BUILD_ID STREQUAL "")
  set(QUENLET_BUILD_ID "dev")
endif()

add_library(quenlet_options INTERFACE)
target_compile_definitions(quenlet_options INTERFACE
  QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_USE_QSTRINGBUILDER)
target_compile_options(quenlet_options INTERFACE -Wall -Wextra -Wshadow)
target_include_directories(quenlet_options INTERFACE ${CMAKE_SOURCE_DIR})

# quenlet_add_library(name SOURCES ... LIBS ...): one static library per subsystem.
function(quenlet_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;PCH" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_link_libraries(${name} PUBLIC quenlet_options ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  if(ARG_PCH)
    target_precompile_headers(${name} PRIVATE ${ARG_PCH})
  endif()
endfunction()

# quenlet_add_test(name SOURCES ... LIBS ... [XVFB] [ENV k=v ...]): one Qt Test executable,
# registered with CTest. Tests run on the offscreen platform unless XVFB asks for a real X server.
function(quenlet_add_test name)
  cmake_parse_arguments(ARG "XVFB" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quenlet_options Qt6::Test ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  if(ARG_XVFB)
    add_test(NAME ${name} COMMAND xvfb-run -a -s "-screen 0 1600x1000x24" $<TARGET_FILE:${name}>)
    set(_platform "")
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(_platform "QT_QPA_PLATFORM=offscreen")
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${_platform};QUENLET_TEST=1;QT_QUICK_BACKEND=software;${ARG_ENV}")
endfunction()
