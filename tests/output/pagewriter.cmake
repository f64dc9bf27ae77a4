# The page file writer, the TIFF patch and the PDF documents of assembled pages.
if(TARGET kolba_output)
  kolba_add_test(NAME test_pagewriter LABEL unit
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pagewriter.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputFixtures.cpp
            ${CMAKE_CURRENT_LIST_DIR}/OutputFixtures.h
    LIBS kolba_output TIFF::TIFF)
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_pdfdocuments.cpp)
    kolba_add_test(NAME test_pdfdocuments LABEL unit QAPP
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_pdfdocuments.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputFixtures.cpp
              ${CMAKE_CURRENT_LIST_DIR}/OutputFixtures.h
      LIBS kolba_output TIFF::TIFF)
  endif()
endif()
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_tnpdf.cpp)
  kolba_add_test(NAME test_tnpdf LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_tnpdf.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputFixtures.cpp
            ${CMAKE_CURRENT_LIST_DIR}/OutputFixtures.h
    LIBS kolba_output TIFF::TIFF ZLIB::ZLIB)
endif()
