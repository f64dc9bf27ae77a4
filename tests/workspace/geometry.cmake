# Page geometry, visual objects and the visual container. The sources are
# compiled in directly so the tests need nothing else of the workspace library.
# test_geometry needs no widgets: conversions, canvas, objects, scroll and drag rules.
set(kolba_geometry_core_sources
  ${PROJECT_SOURCE_DIR}/src/workspace/CoordConvert.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/LogicalCanvas.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/VisualObjects.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/ContainerGeometry.cpp)
set(kolba_geometry_sources ${kolba_geometry_core_sources}
  ${PROJECT_SOURCE_DIR}/src/workspace/VisualContainer.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/VisualContainerInput.cpp
  ${PROJECT_SOURCE_DIR}/src/workspace/VisualContainer.h)
set(kolba_geometry_libs kolba_platform_core Qt6::Widgets Qt6::Test)

if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_geometry.cpp)
  kolba_add_test(NAME test_geometry LABEL unit
    SOURCES test_geometry.cpp ${kolba_geometry_core_sources}
    LIBS kolba_platform_core Qt6::Gui)
  if(TARGET test_geometry)
    target_include_directories(test_geometry PRIVATE ${PROJECT_SOURCE_DIR}/src)
  endif()
endif()
if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/test_container.cpp)
  kolba_add_test(NAME test_container LABEL unit QAPP
    SOURCES test_container.cpp ${kolba_geometry_sources}
    LIBS ${kolba_geometry_libs})
  if(TARGET test_container)
    target_include_directories(test_container PRIVATE ${PROJECT_SOURCE_DIR}/src)
  endif()
endif()
