# Locations: playlists, interface variables, listening history and mixtape answers.
quenlet_add_test(tst_playlists SOURCES tst_playlists.cpp storefixture.h schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_uivars SOURCES tst_uivars.cpp storefixture.h schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_history SOURCES tst_history.cpp storefixture.h schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_foldermoves SOURCES tst_foldermoves.cpp storefixture.h schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_relocate SOURCES tst_relocate.cpp storefixture.h schemafixture.h LIBS quenlet_library)
