# The news feed reader (any bytes as the downloaded feed).
if(TARGET kolba_netfeed AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_feed.cpp)
  kolba_add_fuzzer(NAME fuzz_feed
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_feed.cpp
    LIBS kolba_netfeed)
endif()
