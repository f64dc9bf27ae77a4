# The image gallery module and form: headless tables and the whole main window.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_gallery.cpp AND TARGET kolba_workspace)
  kolba_add_test(NAME test_gallery LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gallery.cpp ${CMAKE_CURRENT_LIST_DIR}/gallery_fixture.h
      ${CMAKE_CURRENT_LIST_DIR}/openfiles_fixtures.cpp ${CMAKE_CURRENT_LIST_DIR}/openfiles_fixtures.h
    LIBS kolba_workspace TIFF::TIFF ZLIB::ZLIB Qt6::Test)
endif()
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_gallery_gui.cpp AND TARGET kolba_workspace AND TARGET kolba_output
   AND NOT KOLBA_UNIT_ONLY)
  kolba_add_test(NAME test_gallery_gui LABEL gui QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gallery_gui.cpp
    LIBS kolba_output kolba_workspace kolba_shell Qt6::Test)
endif()
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_gallery_store.cpp AND TARGET kolba_workspace)
  kolba_add_test(NAME test_gallery_store LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_gallery_store.cpp
    LIBS kolba_workspace)
endif()
