# Decoding pages as they are stored, turned by their orientation, with transparency
# and CMYK pages compared with ImageMagick (fixtures made in the test).
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_image_file.cpp AND TARGET kolba_workspace)
  kolba_add_test(NAME test_image_file LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_image_file.cpp
    LIBS kolba_workspace TIFF::TIFF ZLIB::ZLIB)
endif()
