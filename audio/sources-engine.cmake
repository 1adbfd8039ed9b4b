# The playback engine (AudioEngine with its music thread, outputs and capabilities) and the audio
# output with its ALSA implementation (the only code that reaches ALSA lives in alsa/).
list(APPEND QUENLET_AUDIO_SOURCES
  audioengine.cpp audioengine.h
  audioengine_caps.cpp
  audioengine_outputs.cpp
  audiosink.cpp audiosink.h
  alsa/alsa.cpp alsa/alsa.h
  alsa/alsasink.cpp alsa/alsasink_render.cpp alsa/alsasink.h
)
list(APPEND QUENLET_AUDIO_LIBS PkgConfig::ALSA)
