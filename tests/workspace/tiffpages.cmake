# TIFF pages that go through libtiff itself (written by libtiff in the test).
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_tiff_pages.cpp AND TARGET kolba_workspace)
  kolba_add_test(NAME test_tiff_pages LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tiff_pages.cpp ${CMAKE_CURRENT_LIST_DIR}/gallery_fixture.h
    LIBS kolba_workspace TIFF::TIFF)
endif()
