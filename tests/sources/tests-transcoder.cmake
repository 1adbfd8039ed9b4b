# The transcoder (jobs and inputs, decoding, exactness checks and raw DSD, encoding) and the
# format-following resampler. The disc writers of the other source tests make the disc fixtures.
set(_transcoder_helpers ${CMAKE_CURRENT_LIST_DIR}/corehelpers.h ${CMAKE_CURRENT_LIST_DIR}/transcoderhelpers.h
  ${CMAKE_CURRENT_LIST_DIR}/transcoderdiscs.h)
set(_transcoder_writers quenlet_dvdtest quenlet_test_sacdwriters quenlet_test_bdwriters)
quenlet_add_test(tst_resampler SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_resampler.cpp LIBS quenlet_sources)
quenlet_add_test(tst_transcoder_jobs SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_transcoder_jobs.cpp ${_transcoder_helpers}
  LIBS quenlet_sources ${_transcoder_writers})
quenlet_add_test(tst_transcoder_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_transcoder_decode.cpp ${_transcoder_helpers}
  ${CMAKE_CURRENT_LIST_DIR}/dsdwriter.h LIBS quenlet_sources ${_transcoder_writers})
quenlet_add_test(tst_transcoder_exact SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_transcoder_exact.cpp ${_transcoder_helpers}
  ${CMAKE_CURRENT_LIST_DIR}/dsdwriter.h LIBS quenlet_sources ${_transcoder_writers})
quenlet_add_test(tst_transcoder_encode SOURCES ${CMAKE_CURRENT_LIST_DIR}/tst_transcoder_encode.cpp ${_transcoder_helpers}
  ${CMAKE_CURRENT_LIST_DIR}/dsdwriter.h LIBS quenlet_sources ${_transcoder_writers})
