# The quick and parent folder lists, their manager and editors.
if(TARGET kolba_output)
  kolba_add_test(NAME test_quickfolders LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_quickfolders.cpp ${CMAKE_CURRENT_LIST_DIR}/assembly_fixture.h
    LIBS kolba_output kolba_workspace Qt6::Test)
  target_include_directories(test_quickfolders PRIVATE ${PROJECT_SOURCE_DIR}/tests/workspace)
endif()
