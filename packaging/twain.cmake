# The data source manager library over SANE, installed beside libkolbaport.so, where the
# main program's TWAIN layer loads it. The build's registry file names the built one.
if(TARGET kolbatwain)
  install(TARGETS kolbatwain LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kolba)
  kolba_installed_run_path(kolbatwain)
  file(APPEND ${PROJECT_BINARY_DIR}/registry.ini
    "[SOFTWARE\\Kolba\\TWAIN]\n"
    "dsm=${KOLBA_MODULE_BUILD_DIR}/libkolbatwain.so\n")
  if(TARGET kolba)
    add_dependencies(kolba kolbatwain)
  endif()
endif()
