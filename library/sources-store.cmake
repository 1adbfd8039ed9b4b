# The library store core: connections and statement helpers, the write guard, location keys, the
# Library object, shared constants and name folding.
list(APPEND QUENLET_LIBRARY_SOURCES
  dbprobes.cpp
  dbtransaction.cpp dbtransaction.h
  inflight.h
  libtext.cpp libtext.h
  library.cpp library.h
  library_text.cpp
  locationkeys.cpp locationkeys.h
  namefold.cpp namefold.h
)
