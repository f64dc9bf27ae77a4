# Pages of two resolutions, implausible ones and Exif-only ones opened and made by Edit.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_edit_resolution.cpp)
  kolba_add_test(NAME test_edit_resolution LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_edit_resolution.cpp ${CMAKE_CURRENT_LIST_DIR}/assembly_fixture.h
            ${CMAKE_CURRENT_LIST_DIR}/OutputFixtures.cpp ${CMAKE_CURRENT_LIST_DIR}/OutputFixtures.h
    LIBS kolba_output kolba_workspace TIFF::TIFF Qt6::Test)
  target_include_directories(test_edit_resolution PRIVATE ${PROJECT_SOURCE_DIR}/tests/workspace
                             ${CMAKE_CURRENT_LIST_DIR})
endif()
