# Source addresses, read-ahead input, FFmpeg wrapper and input opening, DSF/DFF files, raw CD images,
# cue sheets and disc ids, and the whole-file check.
list(APPEND QUENLET_SOURCES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/ffmpeg/ffmpeg.cpp ${CMAKE_CURRENT_LIST_DIR}/ffmpeg/ffmpeg.h
  ${CMAKE_CURRENT_LIST_DIR}/addresses.cpp ${CMAKE_CURRENT_LIST_DIR}/addresses.h
  ${CMAKE_CURRENT_LIST_DIR}/input.cpp ${CMAKE_CURRENT_LIST_DIR}/input.h
  ${CMAKE_CURRENT_LIST_DIR}/readahead.cpp ${CMAKE_CURRENT_LIST_DIR}/readahead.h
  ${CMAKE_CURRENT_LIST_DIR}/dsdfile.cpp ${CMAKE_CURRENT_LIST_DIR}/dsdfile.h
  ${CMAKE_CURRENT_LIST_DIR}/cdimage.cpp ${CMAKE_CURRENT_LIST_DIR}/cdimage.h
  ${CMAKE_CURRENT_LIST_DIR}/cuesheet.cpp ${CMAKE_CURRENT_LIST_DIR}/cuesheet.h
  ${CMAKE_CURRENT_LIST_DIR}/checkfile.cpp ${CMAKE_CURRENT_LIST_DIR}/checkfile.h
)
list(APPEND QUENLET_SOURCES_LIBS Threads::Threads)
find_package(Threads REQUIRED)
