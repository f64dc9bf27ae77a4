# The news feed reader: feeds per second of a 1 MiB feed (the download cap), next to
# Qt's DOM reading the same bytes.
find_package(Qt6 QUIET COMPONENTS Xml)
if(TARGET kolba_netfeed AND TARGET Qt6::Xml AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_feed.cpp)
  add_executable(bench_feed bench_feed.cpp)
  target_link_libraries(bench_feed PRIVATE kolba_netfeed Qt6::Xml benchmark::benchmark kolba_build_options)
endif()
