quenlet_add_test(tst_commandline SOURCES tst_commandline.cpp LIBS quenlet_app PkgConfig::SQLITE3)
quenlet_add_test(tst_log SOURCES tst_log.cpp LIBS quenlet_app quenlet_sources PkgConfig::FFMPEG)
quenlet_add_test(tst_settings SOURCES tst_settings.cpp LIBS quenlet_core)
quenlet_add_test(tst_librarylock SOURCES tst_librarylock.cpp LIBS quenlet_core)
# Start-up without the window module: the window file is missing, so the run must end with -1.
quenlet_add_test(tst_startup_nowindow SOURCES tst_startup_nowindow.cpp LIBS quenlet_app)
# The real program, run as a separate process (offscreen and under Xvfb for the local socket).
quenlet_add_test(tst_launch SOURCES tst_launch.cpp LIBS Qt6::Network PkgConfig::SQLITE3 XVFB)
target_compile_definitions(tst_launch PRIVATE QUENLET_BINARY="$<TARGET_FILE:quenlet>")
add_dependencies(tst_launch quenlet)
