# The OCR component and the recognition of assembled pages, with the real engine
# and language data on pages the tests render.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_recognize.cpp)
  kolba_add_test(NAME test_recognize LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_recognize.cpp ${CMAKE_CURRENT_LIST_DIR}/OcrPages.cpp
    LIBS kolba_output kolba_shell kolba_platform FreeImage::FreeImage Qt6::Test)
  if(TARGET test_recognize)
    target_include_directories(test_recognize PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_LIST_DIR})
  endif()
endif()
