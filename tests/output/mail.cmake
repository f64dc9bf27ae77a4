# The mail dialog and SendMailMapi over a recording mail command and the real xdg-email.
if(TARGET kolba_output AND EXISTS ${PROJECT_SOURCE_DIR}/src/output/mailF.cpp)
  kolba_add_test(NAME test_mail LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mail.cpp
    LIBS kolba_output)
endif()
# The Mail action reaches the form once the start-up has plugged it in.
if(TARGET kolba_startup AND EXISTS ${PROJECT_SOURCE_DIR}/src/output/mailF.cpp)
  kolba_add_test(NAME test_mail_action LABEL gui QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_mail_action.cpp
    LIBS kolba_startup)
endif()
