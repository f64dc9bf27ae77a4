# The assembly options panel and its module, driven headless over the real data module.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_assemblyoption.cpp)
  kolba_add_test(NAME test_assemblyoption LABEL gui QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_assemblyoption.cpp
    LIBS kolba_output kolba_shell kolba_platform Qt6::Test)
  if(TARGET test_assemblyoption)
    target_include_directories(test_assemblyoption PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
  endif()
endif()
