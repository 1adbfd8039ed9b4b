# The schema: ladder, runner, genre rows, launch repairs, the tidying thread and their text rules.
quenlet_add_test(tst_genrecatalog SOURCES tst_genrecatalog.cpp LIBS quenlet_library)
quenlet_add_test(tst_schematext SOURCES tst_schematext.cpp LIBS quenlet_library)
quenlet_add_test(tst_schemarunner SOURCES tst_schemarunner.cpp schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_schemaladder SOURCES tst_schemaladder.cpp schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_schemasteps SOURCES tst_schemasteps.cpp schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_genrerows SOURCES tst_genrerows.cpp schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_repairs SOURCES tst_repairs.cpp schemafixture.h LIBS quenlet_library)
quenlet_add_test(tst_tidying SOURCES tst_tidying.cpp schemafixture.h LIBS quenlet_library)
