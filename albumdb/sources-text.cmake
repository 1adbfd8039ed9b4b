# The text rules of the album database (fold, words, scripts, skeletons) on utf8proc, and the name
# folding and similarity that every comparison of names uses.
list(APPEND QUENLET_ALBUMDB_SOURCES
  mbtext.cpp mbtext.h
  foldsim.cpp foldsim.h
)
list(APPEND QUENLET_ALBUMDB_LIBS PkgConfig::UTF8PROC)
