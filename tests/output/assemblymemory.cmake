# Big pages assembled under an address-space limit (the test runs itself as a child).
if(TARGET kolba_output)
  kolba_add_test(NAME test_assembly_memory LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_assembly_memory.cpp ${CMAKE_CURRENT_LIST_DIR}/assembly_fixture.h
    LIBS kolba_output kolba_workspace Qt6::Test)
  target_include_directories(test_assembly_memory PRIVATE ${PROJECT_SOURCE_DIR}/tests/workspace
                             ${CMAKE_CURRENT_LIST_DIR})
endif()
