# The library store core: connections, the write guard, location keys, folding and the Library object.
quenlet_add_test(tst_db SOURCES tst_db.cpp LIBS quenlet_library)
quenlet_add_test(tst_dbtransaction SOURCES tst_dbtransaction.cpp LIBS quenlet_library)
quenlet_add_test(tst_locationkeys SOURCES tst_locationkeys.cpp LIBS quenlet_library)
quenlet_add_test(tst_namefold SOURCES tst_namefold.cpp LIBS quenlet_library)
quenlet_add_test(tst_library SOURCES tst_library.cpp LIBS quenlet_library)
