# The main data module, the main window and the command line.
kolba_add_test(NAME test_commandline LABEL unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_commandline.cpp
  LIBS kolba_shell)
kolba_add_test(NAME test_dmhead LABEL unit QAPP
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dmhead.cpp
  LIBS kolba_shell)
kolba_add_test(NAME test_mainf LABEL unit QAPP
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainf.cpp
  LIBS kolba_shell)
if(TARGET kolba_output)
  kolba_add_test(NAME test_mainf_gui LABEL gui QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mainf_gui.cpp
    LIBS kolba_output kolba_workspace kolba_shell)
endif()
