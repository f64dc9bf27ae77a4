# The viewer's page view at each zoom against decoding the page alone.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_viewer.cpp AND TARGET kolba_workspace)
  add_executable(bench_viewer bench_viewer.cpp)
  target_link_libraries(bench_viewer PRIVATE kolba_workspace kolba_shell kolba_platform Qt6::Widgets
    benchmark::benchmark kolba_build_options)
endif()
