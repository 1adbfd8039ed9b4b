# The genre catalog: the genre map read from ":/genres/genres.json".
list(APPEND QUENLET_LIBRARIAN_SOURCES
  genrecatalog.cpp genrecatalog.h
)
