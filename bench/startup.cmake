# Start-up to the first frame: kolba against an empty Qt main window (peer-startup.sh).
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/startup_peer.cpp AND TARGET Qt6::Widgets)
  add_executable(startup_peer startup_peer.cpp)
  target_link_libraries(startup_peer PRIVATE Qt6::Widgets kolba_build_options)
  target_include_directories(startup_peer PRIVATE ${PROJECT_SOURCE_DIR}/src)
endif()
