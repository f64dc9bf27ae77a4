# The main program kolba.
if(NOT KOLBA_UNIT_ONLY AND TARGET kolba_shell AND TARGET kolba_workspace AND TARGET kolba_output)
  add_executable(kolba ${CMAKE_CURRENT_LIST_DIR}/kolba_main.cpp)
  target_link_libraries(kolba PRIVATE kolba_output kolba_workspace kolba_shell kolba_pattern kolba_platform
    Qt6::Widgets kolba_build_options)
  if(TARGET kolba_office)
    target_link_libraries(kolba PRIVATE kolba_office)
  endif()
  set_target_properties(kolba PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/src/app)
endif()
