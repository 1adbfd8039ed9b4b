# Locations: anchors placed on the mounted volumes and following their drives, the music folder
# list's changes, drive re-checks, the conversion of an older library to location keys (ladder
# steps 49 to 54), the folder-key operations of renames and moves, and the stored cover form.
list(APPEND QUENLET_LIBRARY_SOURCES
  coverpaths.cpp coverpaths.h
  joiningthread.h
  library_drives.cpp
  library_locations.cpp
  locations.h
  locations_follow.cpp
  locations_place.cpp
  pathrules.cpp pathrules.h
  schema_lockeys.cpp
)
