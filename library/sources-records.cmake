# Album records and tracklists: the record and entry builders of every kind, the disc-folder join,
# the stored JSON form, fallback colours, the format badge lines of disc ways and the artist-name
# words. The folder sleeve look-up they use (covers.*) is listed in sources-covers.cmake. The badge
# lines read the Blu-ray and DVD-Audio structures of the sources target; the join compares names
# through the album database's text rules.
list(APPEND QUENLET_LIBRARY_SOURCES
  artistwords.cpp artistwords.h
  badges.cpp badges.h
  records.cpp records.h
  records_join.cpp
  tagsuffix.cpp tagsuffix.h
)
list(APPEND QUENLET_LIBRARY_LIBS quenlet_albumdb quenlet_sources)
