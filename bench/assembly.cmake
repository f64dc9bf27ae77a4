# The assembly of 20 A4 pages; compared with libvips by peer-assembly.sh.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_assembly.cpp)
  add_executable(bench_assembly bench_assembly.cpp)
  target_link_libraries(bench_assembly PRIVATE kolba_output kolba_workspace kolba_shell kolba_build_options)
endif()
# The peer's page: one libvips pipeline a page (vips_page_chain).
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND AND TARGET bench_assembly)
  pkg_check_modules(KOLBA_VIPS_PEER QUIET IMPORTED_TARGET vips)
  if(KOLBA_VIPS_PEER_FOUND)
    add_executable(vips_page_chain vips_page_chain.c)
    target_link_libraries(vips_page_chain PRIVATE PkgConfig::KOLBA_VIPS_PEER)
  endif()
endif()
