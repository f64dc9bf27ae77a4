# The page views with the crop frame.
kolba_add_test(NAME test_views LABEL unit QAPP
  SOURCES test_views.cpp drawing_fixtures.cpp LIBS kolba_workspace Qt6::Test ZLIB::ZLIB)
kolba_add_test(NAME test_views_gui LABEL gui QAPP
  SOURCES test_views_gui.cpp LIBS kolba_workspace Qt6::Test)
if(TARGET test_views)
  target_include_directories(test_views PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()
if(TARGET test_views_gui)
  target_include_directories(test_views_gui PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
endif()
