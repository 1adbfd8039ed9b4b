# The schema: the ladder and its runner, genre rows and the wall's hiding, the tidying thread and
# the launch repairs, and the pure text rules they need (genre tags, various artists).
list(APPEND QUENLET_LIBRARY_SOURCES
  genretags.cpp genretags.h
  repairs.cpp repairs.h
  schema.h schema_internal.h
  schema_genres.cpp schema_genres.h
  schema_ladder.cpp
  schema_runner.cpp
  schema_step1.cpp
  schema_steps.cpp
  schema_steps_late.cpp
  schema_triggers.cpp
  tidying.cpp tidying.h
  variousartists.cpp variousartists.h
)
# Genre tags and genre rows read the genre catalog of the librarian.
list(APPEND QUENLET_LIBRARY_LIBS quenlet_librarian)
