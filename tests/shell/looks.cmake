# The program's pictures and captions.
kolba_add_test(NAME test_looks LABEL gui QAPP
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_looks.cpp
  LIBS kolba_shell)
