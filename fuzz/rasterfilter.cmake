# The printer filter's reader of CUPS raster streams (the raster the CUPS filters make of a job).
if(TARGET kolba_rasterfilter AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rastertokolba.cpp)
  kolba_add_fuzzer(NAME fuzz_rastertokolba
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_rastertokolba.cpp
    LIBS kolba_rasterfilter)
endif()
