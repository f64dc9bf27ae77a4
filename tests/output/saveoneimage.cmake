# Saving one gallery image: the save-file dialog, its options and the save.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_save_one_image.cpp AND NOT KOLBA_UNIT_ONLY)
  kolba_add_test(NAME test_save_one_image LABEL gui QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_save_one_image.cpp ${CMAKE_CURRENT_LIST_DIR}/assembly_fixture.h
    LIBS kolba_output kolba_workspace TIFF::TIFF Qt6::Test)
  target_include_directories(test_save_one_image PRIVATE ${PROJECT_SOURCE_DIR}/tests/workspace)
endif()
