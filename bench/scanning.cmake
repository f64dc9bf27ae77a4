# Scanning: a 10-page 300 dpi colour feeder batch from SANE's test device into the
# gallery, next to scanimage --batch on the same device and settings.
if(TARGET kolbatwain AND TARGET kolba_workspace AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_scanning.cpp)
  add_executable(bench_scanning bench_scanning.cpp)
  target_link_libraries(bench_scanning PRIVATE kolba_workspace kolba_shell Qt6::Widgets kolba_build_options)
  target_compile_definitions(bench_scanning PRIVATE KOLBA_SANE_DSM="$<TARGET_FILE:kolbatwain>")
  add_dependencies(bench_scanning kolbatwain)
endif()
