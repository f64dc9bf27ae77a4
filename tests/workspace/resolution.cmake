# Pages whose files give two resolutions, implausible ones or one only in Exif.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_page_resolution.cpp AND TARGET kolba_workspace)
  kolba_add_test(NAME test_page_resolution LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_page_resolution.cpp ${CMAKE_CURRENT_LIST_DIR}/resolution_fixtures.h
    LIBS kolba_workspace TIFF::TIFF)
endif()
