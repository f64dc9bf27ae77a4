# Printing the assembled pages to a PDF file printer and copying to the clipboard.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_print_clipboard.cpp AND NOT KOLBA_UNIT_ONLY)
  kolba_add_test(NAME test_print_clipboard LABEL gui QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_print_clipboard.cpp ${CMAKE_CURRENT_LIST_DIR}/assembly_fixture.h
    LIBS kolba_output kolba_workspace TIFF::TIFF Qt6::Test Qt6::PrintSupport)
  target_include_directories(test_print_clipboard PRIVATE ${PROJECT_SOURCE_DIR}/tests/workspace)
endif()
