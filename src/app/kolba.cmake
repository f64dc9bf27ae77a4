# The main program kolba.
if(NOT KOLBA_UNIT_ONLY AND TARGET kolba_shell AND TARGET kolba_workspace AND TARGET kolba_output)
  # The start-up's wiring of the subsystems' operations, also linked by the tests.
  add_library(kolba_startup STATIC ${CMAKE_CURRENT_LIST_DIR}/StartupOperations.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StartupOperations.h)
  target_include_directories(kolba_startup PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kolba_startup PUBLIC kolba_output kolba_workspace kolba_shell kolba_platform
    PRIVATE kolba_build_options)
  if(TARGET kolba_office)
    target_link_libraries(kolba_startup PUBLIC kolba_office)
  endif()
  if(TARGET kolba_net)
    target_link_libraries(kolba_startup PUBLIC kolba_net)
  endif()

  find_package(PkgConfig REQUIRED)
  pkg_check_modules(KOLBA_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
  pkg_check_modules(KOLBA_XCB REQUIRED IMPORTED_TARGET xcb)
  add_executable(kolba ${CMAKE_CURRENT_LIST_DIR}/kolba_main.cpp ${CMAKE_CURRENT_LIST_DIR}/StartupStages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StartupStages.h)
  target_link_libraries(kolba PRIVATE kolba_startup kolba_output kolba_workspace kolba_shell kolba_pattern
    kolba_platform Qt6::Widgets Qt6::DBus PkgConfig::KOLBA_FONTCONFIG PkgConfig::KOLBA_XCB kolba_build_options)
  set_target_properties(kolba PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/src/app)
  # FreeImage loads with the first image (FreeImageOnDemand.cpp); libraries the program
  # does not call are not loaded at start.
  target_sources(kolba PRIVATE ${CMAKE_CURRENT_LIST_DIR}/FreeImageOnDemand.cpp)
  target_include_directories(kolba PRIVATE ${FREEIMAGE_INCLUDE_DIR})
  # libjpeg loads with the first JPEG (JpegOnDemand.cpp).
  target_sources(kolba PRIVATE ${CMAKE_CURRENT_LIST_DIR}/JpegOnDemand.cpp)
  target_include_directories(kolba PRIVATE ${JPEG_INCLUDE_DIRS})
  target_link_options(kolba PRIVATE -Wl,--as-needed)
endif()
