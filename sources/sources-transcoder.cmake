# The transcoder (jobs and inputs, decoding, exactness checks and raw DSD, encoding), the
# format-following resampler it shares with the engine and the radio, and the source piece type.
list(APPEND QUENLET_SOURCES_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/sourcespan.h
  ${CMAKE_CURRENT_LIST_DIR}/resampler.cpp ${CMAKE_CURRENT_LIST_DIR}/resampler.h
  ${CMAKE_CURRENT_LIST_DIR}/transcoder.h ${CMAKE_CURRENT_LIST_DIR}/transcoder_internal.h
  ${CMAKE_CURRENT_LIST_DIR}/transcoder_jobs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcoder_decode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcoder_exact.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcoder_encode.cpp
)
