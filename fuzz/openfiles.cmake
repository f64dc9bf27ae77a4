# Opening files into the gallery: PDF pages rendered through Poppler, page previews
# of image files. Needs no display.
kolba_add_fuzzer(NAME fuzz_openfiles
  SOURCES fuzz_openfiles.cpp ${PROJECT_SOURCE_DIR}/src/workspace/uOpenFiles.cpp
          ${PROJECT_SOURCE_DIR}/src/workspace/opening/PdfPages.cpp ${PROJECT_SOURCE_DIR}/src/workspace/opening/PdfRows.cpp
          ${PROJECT_SOURCE_DIR}/src/workspace/opening/PrintedPages.cpp
          ${PROJECT_SOURCE_DIR}/src/workspace/opening/Thumbnails.cpp
          ${PROJECT_SOURCE_DIR}/src/workspace/uPageJobs.cpp
  LIBS kolba_imaging kolba_platform)
