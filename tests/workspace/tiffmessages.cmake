# libtiff's messages while TIFF files are read.
find_program(KOLBA_CONVERT convert)
if(KOLBA_CONVERT)
  kolba_add_test(NAME test_tiff_messages LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tiff_messages.cpp LIBS kolba_imaging TIFF::TIFF Qt6::Core)
  target_compile_definitions(test_tiff_messages PRIVATE KOLBA_CONVERT_EXE="${KOLBA_CONVERT}")
endif()
