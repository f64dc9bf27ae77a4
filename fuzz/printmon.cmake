# The print monitor's raster interpreter on arbitrary print data.
if(TARGET kolbaport_obj AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_pcl.cpp)
  kolba_add_fuzzer(NAME fuzz_pcl SOURCES fuzz_pcl.cpp LIBS kolbaport_obj)
endif()
