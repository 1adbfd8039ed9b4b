# The playable hook: the process-wide question the version logic asks of the playback engine.
list(APPEND QUENLET_LIBRARIAN_SOURCES
  playablehook.cpp playablehook.h
)
