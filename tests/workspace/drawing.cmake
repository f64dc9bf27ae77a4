# The image drawing object and its pixel helpers. The sources are compiled in
# directly, so these tests need nothing of the workspace library but this code.
set(kolba_drawing_sources
  ${PROJECT_SOURCE_DIR}/src/workspace/DrawCurrentImage.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/Bitmap24.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/ImageFile.cpp)
set(kolba_drawing_libs kolba_platform_core Qt6::Gui FreeImage::FreeImage ZLIB::ZLIB)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_drawing.cpp)
  kolba_add_test(NAME test_drawing LABEL unit
    SOURCES test_drawing.cpp drawing_fixtures.cpp ${kolba_drawing_sources}
    LIBS ${kolba_drawing_libs})
endif()
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_drawing_files.cpp)
  kolba_add_test(NAME test_drawing_files LABEL unit
    SOURCES test_drawing_files.cpp drawing_fixtures.cpp ${kolba_drawing_sources}
    LIBS ${kolba_drawing_libs})
endif()
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_drawing_text.cpp)
  kolba_add_test(NAME test_drawing_text LABEL unit QAPP
    SOURCES test_drawing_text.cpp drawing_fixtures.cpp ${kolba_drawing_sources}
    LIBS ${kolba_drawing_libs})
endif()
