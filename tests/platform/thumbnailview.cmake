# The thumbnail view widget, driven offscreen.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/ThumbnailViewTest.cpp)
  kolba_add_test(NAME test_thumbnailview LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/ThumbnailViewTest.cpp
    LIBS kolba_platform Qt6::Test)
endif()
