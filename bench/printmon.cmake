# Print monitor: pages per second of a 10-page 300 dpi job to PNG and TIFF G4,
# next to libpng and libtiff encoding the same bitmaps alone.
if(TARGET kolbaport_obj AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_printmon.cpp)
  add_executable(bench_printmon bench_printmon.cpp)
  target_link_libraries(bench_printmon PRIVATE kolbaport_obj benchmark::benchmark TIFF::TIFF PNG::PNG JPEG::JPEG
    kolba_build_options)
endif()
