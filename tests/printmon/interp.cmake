# Raster interpreter: PCL byte strings built in the test, pages read back.
if(TARGET kolbaport_obj AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_rpcl.cpp)
  kolba_add_test(NAME test_printmon_rpcl LABEL unit
    SOURCES test_rpcl.cpp PclTestSupport.cpp
    LIBS kolbaport_obj TIFF::TIFF PNG::PNG JPEG::JPEG)
endif()

# Ghostscript's PCL printers as hostile input.
if(NOT KOLBA_UNIT_ONLY AND TARGET kolbaport_obj AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_rpcl_gs.cpp)
  kolba_add_test(NAME test_printmon_rpcl_gs LABEL integration
    SOURCES test_rpcl_gs.cpp PclTestSupport.cpp
    LIBS kolbaport_obj)
endif()
