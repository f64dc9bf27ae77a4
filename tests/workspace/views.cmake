# The page views with the crop frame. The sources are compiled in directly,
# with the drawing object they use.
set(kolba_views_sources
  ${PROJECT_SOURCE_DIR}/src/workspace/CoordConvert.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/LogicalCanvas.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/VisualObjects.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/ContainerGeometry.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/VisualContainer.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/VisualContainerInput.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/VisualContainer.h
  ${PROJECT_SOURCE_DIR}/src/workspace/ImageContaner.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/ImageContaner.h
  ${PROJECT_SOURCE_DIR}/src/workspace/DrawCurrentImage.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/Bitmap24.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/ImageFile.cpp)
set(kolba_views_libs kolba_platform_core Qt6::Widgets Qt6::Test FreeImage::FreeImage ZLIB::ZLIB)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_views.cpp AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/drawing_fixtures.cpp)
  kolba_add_test(NAME test_views LABEL unit QAPP
    SOURCES test_views.cpp drawing_fixtures.cpp ${kolba_views_sources}
    LIBS ${kolba_views_libs})
  if(TARGET test_views)
    target_include_directories(test_views PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endif()
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_views_gui.cpp)
  kolba_add_test(NAME test_views_gui LABEL gui QAPP
    SOURCES test_views_gui.cpp ${kolba_views_sources}
    LIBS ${kolba_views_libs})
  if(TARGET test_views_gui)
    target_include_directories(test_views_gui PRIVATE ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
endif()
