# One Kolba per set of working folders, and the checked whole-file writes.
kolba_add_test(NAME test_single_instance LABEL unit QAPP
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_single_instance.cpp
  LIBS kolba_shell)
