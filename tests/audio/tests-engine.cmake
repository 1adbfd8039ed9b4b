# The playback engine and its ALSA output. The tests play into a test sound system: an ALSA
# configuration of "file" PCMs in front of a small external plugin that stands in for a sound card
# (real-time pace, a fixed set of formats), so what would reach the speaker is compared byte for byte.
add_library(quenlet_test_alsaclock MODULE alsaclock.c)
target_compile_definitions(quenlet_test_alsaclock PRIVATE PIC)
target_link_libraries(quenlet_test_alsaclock PRIVATE PkgConfig::ALSA)
set_target_properties(quenlet_test_alsaclock PROPERTIES PREFIX "" OUTPUT_NAME "libasound_module_pcm_quenlet_clock")

add_library(quenlet_test_alsarig STATIC alsatestrig.cpp alsatestrig.h)
target_link_libraries(quenlet_test_alsarig PUBLIC quenlet_options Qt6::Core)
target_compile_definitions(quenlet_test_alsarig PRIVATE
  QUENLET_ALSA_CLOCK_PLUGIN="$<TARGET_FILE:quenlet_test_alsaclock>")
add_dependencies(quenlet_test_alsarig quenlet_test_alsaclock)

quenlet_add_test(tst_alsasink SOURCES tst_alsasink.cpp LIBS quenlet_audio quenlet_test_alsarig)
quenlet_add_test(tst_audioengine SOURCES tst_audioengine.cpp LIBS quenlet_audio quenlet_test_alsarig)
quenlet_add_test(tst_engineoutputs SOURCES tst_engineoutputs.cpp LIBS quenlet_audio quenlet_librarian quenlet_test_alsarig)
quenlet_add_test(tst_threadhelpers SOURCES tst_threadhelpers.cpp LIBS quenlet_core quenlet_librarian)
