# SACD disc images (Master TOC, area TOCs, the track reader) and the DST decoder of their
# compressed areas.
list(APPEND QUENLET_SOURCES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/dst.cpp ${CMAKE_CURRENT_LIST_DIR}/dst.h
  ${CMAKE_CURRENT_LIST_DIR}/sacd.cpp ${CMAKE_CURRENT_LIST_DIR}/sacd.h
  ${CMAKE_CURRENT_LIST_DIR}/sacd_track.cpp
)
