# Scan texts: decoding and repair, disc and title patterns, placeholders and entry order.
# The C locale names no script, so the repair rows do not depend on the machine's language; the
# entry order runs under it too, where numbers must still sort by value.
quenlet_add_test(tst_scantext SOURCES tst_scantext.cpp LIBS quenlet_library ENV LC_ALL=C.UTF-8)
quenlet_add_test(tst_discnames SOURCES tst_discnames.cpp LIBS quenlet_library)
quenlet_add_test(tst_placeholders SOURCES tst_placeholders.cpp LIBS quenlet_library)
quenlet_add_test(tst_entryorder SOURCES tst_entryorder.cpp LIBS quenlet_library ENV LC_ALL=C.UTF-8)
