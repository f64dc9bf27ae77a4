# Image workspace benchmarks: the edit chain of one output page.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_editchain.cpp)
  add_executable(bench_editchain
    bench_editchain.cpp
    ${PROJECT_SOURCE_DIR}/src/workspace/DrawCurrentImage.cpp
    ${PROJECT_SOURCE_DIR}/src/workspace/Bitmap24.cpp
    ${PROJECT_SOURCE_DIR}/src/workspace/ImageFile.cpp)
  target_link_libraries(bench_editchain PRIVATE
    kolba_platform_core Qt6::Gui FreeImage::FreeImage benchmark::benchmark kolba_build_options)
endif()
# libvips in the same process as the peer of the edit chain.
if(TARGET bench_editchain)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND)
    pkg_check_modules(KOLBA_VIPS QUIET IMPORTED_TARGET vips)
  endif()
  if(KOLBA_VIPS_FOUND)
    target_link_libraries(bench_editchain PRIVATE PkgConfig::KOLBA_VIPS)
    target_compile_definitions(bench_editchain PRIVATE KOLBA_BENCH_VIPS=1)
  endif()
endif()
