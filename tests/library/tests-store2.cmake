# The library store: opening, record queries, corrections, not-all-here marks, first-run tallies,
# tag writing and fresh start; album rows for lists.
quenlet_add_test(tst_albumrows SOURCES tst_albumrows.cpp LIBS quenlet_library)
quenlet_add_test(tst_librarystore SOURCES tst_librarystore.cpp storefixture.h schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_notallhere SOURCES tst_notallhere.cpp storefixture.h schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_firstrun SOURCES tst_firstrun.cpp storefixture.h schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_tagwriting SOURCES tst_tagwriting.cpp storefixture.h schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_freshstart SOURCES tst_freshstart.cpp storefixture.h schemafixture.h LIBS quenlet_library)
