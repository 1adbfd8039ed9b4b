# DST decoding and SACD images. The test encoder and image writer make the test data.
add_library(quenlet_test_sacdwriters STATIC
  ${CMAKE_CURRENT_LIST_DIR}/dstencoder.cpp ${CMAKE_CURRENT_LIST_DIR}/dstencoder.h
  ${CMAKE_CURRENT_LIST_DIR}/sacdwriter.cpp ${CMAKE_CURRENT_LIST_DIR}/sacdwriter.h)
target_link_libraries(quenlet_test_sacdwriters PUBLIC quenlet_options Qt6::Core)

quenlet_add_test(tst_dst SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_dst.cpp
  LIBS quenlet_sources quenlet_test_sacdwriters)
quenlet_add_test(tst_sacd SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_sacd.cpp
  LIBS quenlet_sources quenlet_test_sacdwriters)
