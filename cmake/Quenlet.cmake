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

# The Qt headers nearly every file of every library reads, precompiled once per library.
set(QUENLET_QT_PCH <QByteArray> <QDebug> <QDir> <QFile> <QFileInfo> <QHash> <QList> <QObject> <QString>
  <QStringList> <QVariant> <QVariantMap> <memory> <vector>)

# quenlet_add_library(name [GLOB] SOURCES ... LIBS ... PCH ...): one static library per subsystem.
# GLOB takes every .cpp and .h under the calling folder and its area subfolders, so an area adds
# files without touching the list. PCH adds headers to the precompiled set (Qt's common ones are
# always in it).
function(quenlet_add_library name)
  cmake_parse_arguments(ARG "GLOB" "" "SOURCES;LIBS;PCH" ${ARGN})
  set(_sources ${ARG_SOURCES})
  if(ARG_GLOB)
    file(GLOB_RECURSE _found CONFIGURE_DEPENDS
      ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(APPEND _sources ${_found})
  endif()
  add_library(${name} STATIC ${_sources})
  target_link_libraries(${name} PUBLIC quenlet_options ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  if(NOT QUENLET_NO_PCH)
    target_precompile_headers(${name} PRIVATE ${QUENLET_QT_PCH} ${ARG_PCH})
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
