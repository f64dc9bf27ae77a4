# Big pages opened under an address-space limit (the test runs itself as a child);
# alone, as what the children have and how long they take depend on what runs beside.
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_open_memory.cpp AND TARGET kolba_workspace)
  kolba_add_test(NAME test_open_memory LABEL unit QAPP SERIAL
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_open_memory.cpp ${CMAKE_CURRENT_LIST_DIR}/gallery_fixture.h
    LIBS kolba_workspace Qt6::Test)
endif()
