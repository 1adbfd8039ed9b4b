# Locations: playlists, interface variables, listening history and mixtape answers, and the
# picture-address forms of playlist tracks.
list(APPEND QUENLET_LIBRARY_SOURCES
  library_history.cpp
  library_playlists.cpp
  library_uivars.cpp
  playlistrows.cpp playlistrows.h
)
# Folder moves: the rewrite of stored paths and the move noted for the next opening.
list(APPEND QUENLET_LIBRARY_SOURCES foldermoves.cpp foldermoves.h library_moves.cpp)
