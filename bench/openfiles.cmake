# Opening files into the gallery against ImageMagick and vipsthumbnail.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_openfiles.cpp AND TARGET kolba_workspace)
  add_executable(bench_openfiles bench_openfiles.cpp)
  target_link_libraries(bench_openfiles PRIVATE kolba_workspace kolba_shell kolba_platform Qt6::Widgets
    kolba_build_options)
endif()
# Memory after Clear of printed A4 pages, for peer-clearmemory.sh.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_clearmemory.cpp AND TARGET kolba_workspace)
  add_executable(bench_clearmemory bench_clearmemory.cpp)
  target_link_libraries(bench_clearmemory PRIVATE kolba_workspace kolba_shell kolba_platform Qt6::Widgets
    kolba_build_options)
endif()
# Opening a PDF into the gallery, for peer-pdfopen.sh.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_pdfopen.cpp AND TARGET kolba_workspace)
  add_executable(bench_pdfopen bench_pdfopen.cpp)
  target_link_libraries(bench_pdfopen PRIVATE kolba_workspace kolba_shell kolba_platform Qt6::Widgets
    kolba_build_options)
endif()
