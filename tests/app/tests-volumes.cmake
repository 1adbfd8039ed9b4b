# The volume layer: mount tables with by-uuid links in a temporary folder, and the mount watcher
# against the kernel inside a mount namespace of the test's own.
quenlet_add_test(tst_volumes SOURCES tst_volumes.cpp LIBS quenlet_core)
quenlet_add_test(tst_mountwatch SOURCES tst_mountwatch.cpp LIBS quenlet_core)
