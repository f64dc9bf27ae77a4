# The assembly of 20 A4 pages; compared with ImageMagick by peer-assembly.sh.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_assembly.cpp)
  add_executable(bench_assembly bench_assembly.cpp)
  target_link_libraries(bench_assembly PRIVATE kolba_output kolba_workspace kolba_shell kolba_build_options)
endif()
