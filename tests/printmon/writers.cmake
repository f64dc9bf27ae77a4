# Page writers and the TIFF joiner: files read back with libtiff, libpng,
# libjpeg and Poppler's command-line tools.
if(TARGET kolbaport_obj AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_writers.cpp)
  kolba_add_test(NAME test_printmon_writers LABEL unit
    SOURCES test_writers.cpp PclTestSupport.cpp
    LIBS kolbaport_obj TIFF::TIFF PNG::PNG JPEG::JPEG)
endif()
