# Opening image and PDF files into the gallery (Ghostscript makes the PDFs).
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_openfiles.cpp AND TARGET kolba_workspace)
  kolba_add_test(NAME test_openfiles LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_openfiles.cpp ${CMAKE_CURRENT_LIST_DIR}/openfiles_fixtures.cpp
      ${CMAKE_CURRENT_LIST_DIR}/openfiles_fixtures.h ${CMAKE_CURRENT_LIST_DIR}/gallery_fixture.h
    LIBS kolba_workspace TIFF::TIFF ZLIB::ZLIB Qt6::Test)
endif()
# The same cases with one worker reading the files.
if(TARGET test_openfiles)
  add_test(NAME test_openfiles_one_worker
    COMMAND /usr/bin/env QT_QPA_PLATFORM=offscreen KOLBA_PAGE_WORKERS=1 KOLBA_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      KOLBA_BINARY_DIR=${PROJECT_BINARY_DIR} $<TARGET_FILE:test_openfiles>)
  set_tests_properties(test_openfiles_one_worker PROPERTIES LABELS unit TIMEOUT 300)
endif()
