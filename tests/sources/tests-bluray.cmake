# Blu-ray structure files, UDF images, discs and stream choices. The writers make the test data.
add_library(quenlet_test_bdwriters STATIC
  ${CMAKE_CURRENT_LIST_DIR}/bdwriter.cpp ${CMAKE_CURRENT_LIST_DIR}/bdwriter.h
  ${CMAKE_CURRENT_LIST_DIR}/udfwriter.cpp ${CMAKE_CURRENT_LIST_DIR}/udfwriter.h)
target_link_libraries(quenlet_test_bdwriters PUBLIC quenlet_options Qt6::Core)

quenlet_add_test(tst_bluray_playlist SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bluray_playlist.cpp
  LIBS quenlet_sources quenlet_test_bdwriters)
quenlet_add_test(tst_udf SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_udf.cpp
  LIBS quenlet_sources quenlet_test_bdwriters)
quenlet_add_test(tst_bluray_disc SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bluray_disc.cpp
  LIBS quenlet_sources quenlet_test_bdwriters)
quenlet_add_test(tst_bluray_choice SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_bluray_choice.cpp
  LIBS quenlet_sources quenlet_test_bdwriters)
