# The options dialog and the language editor.
if(TARGET kolba_shell AND EXISTS ${PROJECT_SOURCE_DIR}/src/shell/setupF.cpp)
  kolba_add_test(NAME test_setup LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_setup.cpp ${CMAKE_CURRENT_LIST_DIR}/OptionsFixture.h
    LIBS kolba_shell)
  kolba_add_test(NAME test_langeditor LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_langeditor.cpp ${CMAKE_CURRENT_LIST_DIR}/OptionsFixture.h
    LIBS kolba_shell)
endif()
