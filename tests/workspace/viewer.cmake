# The image viewer module and its form, driven headless over the real data
# module, views and image files written by the tests.
if(TARGET kolba_workspace AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_viewer.cpp)
  kolba_add_test(NAME test_viewer LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_viewer.cpp
    LIBS kolba_workspace kolba_shell Qt6::Test)
  if(TARGET test_viewer)
    target_include_directories(test_viewer PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
  endif()
endif()
