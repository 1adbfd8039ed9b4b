# Scan texts: text decoding and repair, disc and title patterns, placeholder names and entry order.
list(APPEND QUENLET_LIBRARY_SOURCES
  discnames.cpp discnames.h
  entryorder.cpp entryorder.h
  placeholders.cpp placeholders.h
  scantext.cpp scantext.h
  scantext_codepages.cpp
)
