# Install rules of the virtual printer for CUPS: the PPD (built by src/app/printer.cmake
# from packaging/cups/kolba.drv), the driver filter, the backend (device URI kolba:/)
# and the monitor library it loads.
# CUPS looks in <prefix>/lib/cups whatever the multiarch library folder is.
if(TARGET rastertokolba)
  install(TARGETS rastertokolba RUNTIME DESTINATION lib/cups/filter)
  kolba_installed_run_path(rastertokolba)
endif()
if(TARGET kolba_backend)
  # Installed as a file under another name, so CMake does not rewrite its run path:
  # it gets none in the build either (it loads the monitor by its full path).
  set_target_properties(kolba_backend PROPERTIES SKIP_BUILD_RPATH ON)
  # Mode 0700: cupsd runs it as root, and it switches to the job's user itself.
  install(PROGRAMS $<TARGET_FILE:kolba_backend> DESTINATION lib/cups/backend RENAME kolba
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
endif()
if(TARGET kolbaport)
  install(TARGETS kolbaport LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/kolba)
  kolba_installed_run_path(kolbaport)
endif()
if(KOLBA_PPD)
  install(FILES ${KOLBA_PPD} DESTINATION ${CMAKE_INSTALL_DATADIR}/ppd/kolba)
endif()
