# The footer module and form.
if(TARGET kolba_shell AND EXISTS ${PROJECT_SOURCE_DIR}/src/shell/uFooterForm.cpp
   AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_footer.cpp)
  kolba_add_test(NAME test_footer LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_footer.cpp ${CMAKE_CURRENT_LIST_DIR}/LocalizationSupport.h
    LIBS kolba_shell)
endif()
if(TARGET kolba_shell AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_shell_screens.cpp)
  kolba_add_test(NAME test_shell_screens LABEL gui QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_shell_screens.cpp
    LIBS kolba_shell)
endif()
