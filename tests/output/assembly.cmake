# The assembly, the save dialog for assembled pages and the main road through the window.
if(TARGET kolba_output)
  kolba_add_test(NAME test_assembly LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_assembly.cpp ${CMAKE_CURRENT_LIST_DIR}/assembly_fixture.h
      ${CMAKE_CURRENT_LIST_DIR}/OcrPages.cpp
    LIBS kolba_output kolba_workspace TIFF::TIFF Qt6::Test)
  target_include_directories(test_assembly PRIVATE ${PROJECT_SOURCE_DIR}/tests/workspace ${CMAKE_CURRENT_LIST_DIR})
  kolba_add_test(NAME test_save_assembly LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_save_assembly.cpp ${CMAKE_CURRENT_LIST_DIR}/assembly_fixture.h
            ${CMAKE_CURRENT_LIST_DIR}/OcrPages.cpp
    LIBS kolba_output kolba_workspace TIFF::TIFF Qt6::Test)
  target_include_directories(test_save_assembly PRIVATE ${PROJECT_SOURCE_DIR}/tests/workspace
                             ${CMAKE_CURRENT_LIST_DIR})
endif()
if(TARGET kolba_output AND TARGET kolba_startup AND NOT KOLBA_UNIT_ONLY)
  kolba_add_test(NAME test_assembly_gui LABEL gui QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_assembly_gui.cpp ${CMAKE_CURRENT_LIST_DIR}/assembly_fixture.h
    LIBS kolba_startup kolba_output kolba_workspace kolba_shell Qt6::Test)
  target_include_directories(test_assembly_gui PRIVATE ${PROJECT_SOURCE_DIR}/tests/workspace)
endif()
