# A page made again from the gallery's button: the assembly view follows it.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_remake_page.cpp)
  kolba_add_test(NAME test_remake_page LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_remake_page.cpp ${CMAKE_CURRENT_LIST_DIR}/assembly_fixture.h
    LIBS kolba_output kolba_workspace TIFF::TIFF Qt6::Test)
  target_include_directories(test_remake_page PRIVATE ${PROJECT_SOURCE_DIR}/tests/workspace ${CMAKE_CURRENT_LIST_DIR})
endif()
