# Sleeve look-up in a folder: shared by the launch repairs and the record builders.
list(APPEND QUENLET_LIBRARY_SOURCES covers.cpp covers.h)
