# Work value, settings files and working folders.
set(_wv_tests ${CMAKE_CURRENT_SOURCE_DIR}/test_workvalue.cpp ${CMAKE_CURRENT_SOURCE_DIR}/test_settings.cpp)
set(_wv_ok TRUE)
foreach(f ${_wv_tests}
    ${PROJECT_SOURCE_DIR}/src/shell/ProjectWorkValue.cpp
    ${PROJECT_SOURCE_DIR}/src/shell/mdKolbaValue.cpp)
  if(NOT EXISTS ${f})
    set(_wv_ok FALSE)
  endif()
endforeach()
if(_wv_ok AND TARGET kolba_shell)
  kolba_add_test(NAME test_workvalue LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_workvalue.cpp
    LIBS kolba_shell)
  kolba_add_test(NAME test_settings LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_settings.cpp
    LIBS kolba_shell)
endif()
