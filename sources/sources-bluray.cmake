# Blu-ray structure files, UDF images, Blu-ray discs and the remembered stream choices.
list(APPEND QUENLET_SOURCES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/bluray_playlist.cpp ${CMAKE_CURRENT_LIST_DIR}/bluray_playlist.h
  ${CMAKE_CURRENT_LIST_DIR}/udf.cpp ${CMAKE_CURRENT_LIST_DIR}/udf.h
  ${CMAKE_CURRENT_LIST_DIR}/bluray.cpp ${CMAKE_CURRENT_LIST_DIR}/bluray.h
  ${CMAKE_CURRENT_LIST_DIR}/bluray_choice.cpp ${CMAKE_CURRENT_LIST_DIR}/bluray_choice.h
)
list(APPEND QUENLET_SOURCES_LIBS Qt6::Core)
