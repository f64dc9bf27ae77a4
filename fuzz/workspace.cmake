# Image files as the workspace reads them: type check, size and resolution,
# decoding a page and the pixel edits on it. Needs no display.
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_imagefile.cpp)
  kolba_add_fuzzer(NAME fuzz_imagefile
    SOURCES fuzz_imagefile.cpp
      ${PROJECT_SOURCE_DIR}/src/workspace/DrawCurrentImage.cpp
      ${PROJECT_SOURCE_DIR}/src/workspace/Bitmap24.cpp
      ${PROJECT_SOURCE_DIR}/src/workspace/ImageFile.cpp
    LIBS kolba_platform_core Qt6::Gui FreeImage::FreeImage)
endif()
