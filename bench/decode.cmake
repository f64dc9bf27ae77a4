# The opening's page decoders (grey PNG, colour JPEG) against vipsthumbnail.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_decode.cpp AND TARGET kolba_workspace)
  add_executable(bench_decode bench_decode.cpp)
  target_link_libraries(bench_decode PRIVATE kolba_workspace Qt6::Gui TIFF::TIFF kolba_build_options)
endif()
