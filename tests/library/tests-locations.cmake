# Locations: placing anchors and the folder rules, following drives, the conversion of an older
# library to location keys, and the music folder list with drive re-checks on the Library object.
# Drives are faked with a mountinfo-shaped file and by-uuid links in a temporary folder.
foreach(_test tst_anchorplacing tst_drivefollow tst_lockeys tst_libraryfolders)
  quenlet_add_test(${_test} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_test}.cpp ${CMAKE_CURRENT_LIST_DIR}/locfixture.h
    LIBS quenlet_library)
endforeach()
