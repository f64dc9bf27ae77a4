# Module framework: mediator, factory, start-up console.
kolba_add_test(NAME test_pattern LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pattern.cpp
  LIBS kolba_pattern kolba_platform)
# Makes its own application object (the program's), so no QAPP main.
kolba_add_test(NAME test_errorbox LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_errorbox.cpp
  LIBS kolba_pattern kolba_platform)
