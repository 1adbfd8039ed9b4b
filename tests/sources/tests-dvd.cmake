# ISO 9660 directories, DVD-Audio discs and their video zone, ways and remembered choice, LPCM input.
add_library(quenlet_dvdtest STATIC ${CMAKE_CURRENT_LIST_DIR}/dvdwriter.cpp ${CMAKE_CURRENT_LIST_DIR}/dvdwriter.h)
target_link_libraries(quenlet_dvdtest PUBLIC quenlet_options Qt6::Core)
quenlet_add_test(tst_iso9660 SOURCES tst_iso9660.cpp LIBS quenlet_sources quenlet_dvdtest)
quenlet_add_test(tst_dvdaudio SOURCES tst_dvdaudio.cpp LIBS quenlet_sources quenlet_dvdtest)
quenlet_add_test(tst_dvdvideo SOURCES tst_dvdvideo.cpp LIBS quenlet_sources quenlet_dvdtest)
quenlet_add_test(tst_dvdaways SOURCES tst_dvdaways.cpp LIBS quenlet_sources)
quenlet_add_test(tst_dvdalpcm SOURCES tst_dvdalpcm.cpp LIBS quenlet_sources quenlet_dvdtest)
