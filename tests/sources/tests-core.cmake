# Source addresses, read-ahead input, DSF/DFF, CD images, cue sheets and disc ids, the file check.
quenlet_add_test(tst_addresses SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_addresses.cpp
  ${CMAKE_CURRENT_LIST_DIR}/corehelpers.h ${CMAKE_CURRENT_LIST_DIR}/dsdwriter.h LIBS quenlet_sources)
quenlet_add_test(tst_readahead SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_readahead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/corehelpers.h LIBS quenlet_sources)
quenlet_add_test(tst_dsdfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dsdfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/corehelpers.h ${CMAKE_CURRENT_LIST_DIR}/dsdwriter.h LIBS quenlet_sources)
quenlet_add_test(tst_cdimage SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cdimage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/corehelpers.h ${CMAKE_CURRENT_LIST_DIR}/cdwriter.h LIBS quenlet_sources)
# libdiscid is the independent reference for disc ids.
pkg_check_modules(DISCID REQUIRED IMPORTED_TARGET libdiscid)
quenlet_add_test(tst_cuesheet SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_cuesheet.cpp
  ${CMAKE_CURRENT_LIST_DIR}/corehelpers.h ${CMAKE_CURRENT_LIST_DIR}/cdwriter.h LIBS quenlet_sources PkgConfig::DISCID)
quenlet_add_test(tst_checkfile SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_checkfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/corehelpers.h LIBS quenlet_sources)
