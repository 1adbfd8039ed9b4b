# Album records and tracklists of every kind, the disc-folder join, folder sleeves, the badge lines
# of disc ways and the artist-name words. The discs and images are made with the source readers'
# own test writers.
set(_records_fixtures ${CMAKE_CURRENT_LIST_DIR}/recordfixtures.h)
set(_records_writers quenlet_test_bdwriters quenlet_dvdtest quenlet_test_sacdwriters)
foreach(_test tst_records tst_recordjoin tst_badges tst_covers)
  quenlet_add_test(${_test} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_test}.cpp ${_records_fixtures}
    LIBS quenlet_library ${_records_writers})
  target_include_directories(${_test} PRIVATE ${CMAKE_SOURCE_DIR}/tests/sources)
endforeach()
