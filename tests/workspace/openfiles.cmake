# Opening image and PDF files into the gallery (Ghostscript makes the PDFs).
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_openfiles.cpp AND TARGET kolba_workspace)
  kolba_add_test(NAME test_openfiles LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_openfiles.cpp ${CMAKE_CURRENT_LIST_DIR}/openfiles_fixtures.cpp
      ${CMAKE_CURRENT_LIST_DIR}/openfiles_fixtures.h ${CMAKE_CURRENT_LIST_DIR}/gallery_fixture.h
    LIBS kolba_workspace TIFF::TIFF ZLIB::ZLIB Qt6::Test)
endif()
