# The desktop entry and the application icon of the main program.
if(TARGET kolba)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/kolba.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/icons/kolba.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
