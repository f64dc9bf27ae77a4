# The virtual printer's CUPS side: the driver filter rastertokolba and the backend
# (installed as /usr/lib/cups/backend/kolba) that hosts the print monitor.
add_library(kolba_rasterfilter STATIC ${CMAKE_CURRENT_LIST_DIR}/RasterToKolba.cpp ${CMAKE_CURRENT_LIST_DIR}/RasterToKolba.h)
target_include_directories(kolba_rasterfilter PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(kolba_rasterfilter PUBLIC Cups::Cups ${CUPSIMAGE_LIBRARY} PRIVATE kolba_build_options)
add_executable(rastertokolba ${CMAKE_CURRENT_LIST_DIR}/rastertokolba.cpp)
target_link_libraries(rastertokolba PRIVATE kolba_rasterfilter kolba_build_options)

# Where the installed backend loads the monitor library from.
set(KOLBA_PORT_LIBRARY_INSTALLED "${CMAKE_INSTALL_FULL_LIBDIR}/kolba/libkolbaport.so"
    CACHE STRING "Path of libkolbaport.so as installed, for the CUPS backend")

# The spooler host, one file per stage of a job (src/app/backend), as a library that
# tests drive without CUPS; the executable is a thin main over it.
file(GLOB kolba_cupshost_stages CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/backend/*.cpp ${CMAKE_CURRENT_LIST_DIR}/backend/*.h)
add_library(kolba_cupshost STATIC ${CMAKE_CURRENT_LIST_DIR}/KolbaBackend.h ${kolba_cupshost_stages}
  ${CMAKE_CURRENT_LIST_DIR}/JobWatch.cpp ${CMAKE_CURRENT_LIST_DIR}/JobWatch.h)
target_include_directories(kolba_cupshost PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_definitions(kolba_cupshost PRIVATE KOLBA_PORT_LIBRARY_PATH="${KOLBA_PORT_LIBRARY_INSTALLED}")
target_link_libraries(kolba_cupshost PUBLIC ${CMAKE_DL_LIBS} PRIVATE PkgConfig::KOLBA_SYSTEMD Cups::Cups kolba_build_options
  kolba_platform_core)

add_executable(kolba_backend ${CMAKE_CURRENT_LIST_DIR}/kolba_backend.cpp)
target_link_libraries(kolba_backend PRIVATE kolba_cupshost kolba_build_options)
# The backend loads the monitor at run time; build it along (not in the fuzz build,
# where only libFuzzer targets link).
if(TARGET kolbaport AND NOT KOLBA_FUZZ)
  add_dependencies(kolba_backend kolbaport)
endif()

# The printer's PPD, compiled from its driver description.
find_program(KOLBA_PPDC ppdc REQUIRED)
set(KOLBA_PPD_DIR ${PROJECT_BINARY_DIR}/packaging/cups)
set(KOLBA_PPD ${KOLBA_PPD_DIR}/kolba.ppd CACHE INTERNAL "The built PPD of the Kolba printer")
add_custom_command(OUTPUT ${KOLBA_PPD}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KOLBA_PPD_DIR}
  COMMAND ${KOLBA_PPDC} -d ${KOLBA_PPD_DIR} ${PROJECT_SOURCE_DIR}/packaging/cups/kolba.drv
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/cups/kolba.drv
  COMMENT "Compiling the Kolba PPD")
add_custom_target(kolba_ppd ALL DEPENDS ${KOLBA_PPD})

