# ISO 9660 directories, DVD-Audio discs with their video-zone soundtracks, the ways and remembered
# choice, and the DVD-Audio LPCM input.
list(APPEND QUENLET_SOURCES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/iso9660.cpp ${CMAKE_CURRENT_LIST_DIR}/iso9660.h
  ${CMAKE_CURRENT_LIST_DIR}/dvdaudio.cpp ${CMAKE_CURRENT_LIST_DIR}/dvdaudio.h
  ${CMAKE_CURRENT_LIST_DIR}/dvdaudio_probe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dvdaudio_ways.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dvdvideo.cpp ${CMAKE_CURRENT_LIST_DIR}/dvdvideo.h
  ${CMAKE_CURRENT_LIST_DIR}/dvdalpcm.cpp ${CMAKE_CURRENT_LIST_DIR}/dvdalpcm.h
)
list(APPEND QUENLET_SOURCES_LIBS Qt6::Core)
