# The image options, crop-for-all and resolution dialogs, driven offscreen.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_imgoptions_gui.cpp AND TARGET kolba_workspace)
  kolba_add_test(NAME test_imgoptions_gui LABEL gui QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_imgoptions_gui.cpp ${CMAKE_CURRENT_LIST_DIR}/gallery_fixture.h
    LIBS kolba_workspace TIFF::TIFF Qt6::Test)
endif()
