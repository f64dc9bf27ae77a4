# kolbaoption, the options program of the virtual printer.
if(NOT KOLBA_UNIT_ONLY AND TARGET kolba_printopt)
  add_executable(kolbaoption ${CMAKE_CURRENT_LIST_DIR}/kolbaoption_main.cpp)
  target_link_libraries(kolbaoption PRIVATE kolba_printopt kolba_build_options)
  install(TARGETS kolbaoption RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  kolba_installed_run_path(kolbaoption)
endif()
