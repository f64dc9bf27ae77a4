# Recognition of one text page through the OCR component (peer: the engine's command line).
if(TARGET kolba_platform AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_ocr.cpp)
  add_executable(bench_ocr bench_ocr.cpp)
  target_link_libraries(bench_ocr PRIVATE kolba_platform Qt6::Gui FreeImage::FreeImage benchmark::benchmark
    kolba_build_options)
  target_compile_definitions(bench_ocr PRIVATE KOLBA_BENCH_TESSDATA="${PROJECT_BINARY_DIR}/src/app/tessdata")
endif()
