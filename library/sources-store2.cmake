# The library store's opening, record queries, corrections, not-all-here marks, first-run tallies,
# tag writing and fresh start; the music folder list in memory; album rows for lists and the
# GUI-thread stall log; the TagLib wrapper with the file tag reader and writer; cover addresses.
list(APPEND QUENLET_LIBRARY_SOURCES
  albumrows.cpp albumrows.h
  coveraddress.cpp coveraddress.h
  filetags.cpp filetags.h
  fingerprint.cpp fingerprint.h
  guistall.cpp guistall.h
  library_firstrun.cpp
  library_folders.cpp
  library_fresh.cpp
  library_notallhere.cpp
  library_open.cpp
  library_overrides.cpp
  library_records.cpp
  library_tags.cpp
  libraryflags.h
  overrides.h
  storeutil.h
  taglibfile.cpp taglibfile.h
)
# TagLib for tags, Qt Gui for the sleeve fingerprints; the blame check decodes through the sources target.
list(APPEND QUENLET_LIBRARY_LIBS PkgConfig::TAGLIB Qt6::Gui quenlet_sources)
