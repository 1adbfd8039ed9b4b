# The album database's text rules (their results are a stored format) and name similarity.
quenlet_add_test(tst_mbtext SOURCES tst_mbtext.cpp LIBS quenlet_albumdb)
quenlet_add_test(tst_foldsim SOURCES tst_foldsim.cpp LIBS quenlet_albumdb)
