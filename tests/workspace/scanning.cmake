# Scanning: the TWAIN layer against the tests' fake manager (unit), the real SANE test
# device through our manager library (integration), and the program's Scan path (gui).
if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_twain.cpp AND TARGET kolba_workspace)
  add_library(kolba_fake_dsm MODULE ${CMAKE_CURRENT_LIST_DIR}/FakeDsm.cpp)
  target_include_directories(kolba_fake_dsm PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kolba_fake_dsm PRIVATE kolba_build_options)
  add_library(kolba_noentry_lib MODULE ${CMAKE_CURRENT_LIST_DIR}/NoEntry.cpp)
  target_link_libraries(kolba_noentry_lib PRIVATE kolba_build_options)

  kolba_add_test(NAME test_twain LABEL unit QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_twain.cpp ${CMAKE_CURRENT_LIST_DIR}/scan_fixture.h
    LIBS kolba_workspace ${CMAKE_DL_LIBS})
  target_compile_definitions(test_twain PRIVATE KOLBA_FAKE_DSM="$<TARGET_FILE:kolba_fake_dsm>"
    KOLBA_NO_ENTRY_LIBRARY="$<TARGET_FILE:kolba_noentry_lib>")
  target_include_directories(test_twain PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(test_twain kolba_fake_dsm kolba_noentry_lib)
  if(TARGET kolbatwain)
    target_compile_definitions(test_twain PRIVATE KOLBA_TWAIN_BUILT=1)
    add_dependencies(test_twain kolbatwain)
  endif()
endif()

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/test_scan_sane.cpp AND TARGET kolbatwain AND TARGET kolba_startup)
  kolba_add_test(NAME test_scan_sane LABEL integration QAPP
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_scan_sane.cpp ${CMAKE_CURRENT_LIST_DIR}/scan_fixture.h
    LIBS kolba_startup kolba_workspace kolba_test_textfit ${CMAKE_DL_LIBS})
  target_compile_definitions(test_scan_sane PRIVATE KOLBA_SANE_DSM="$<TARGET_FILE:kolbatwain>"
    KOLBA_FAKE_DSM="$<TARGET_FILE:kolba_fake_dsm>")
  target_include_directories(test_scan_sane PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  add_dependencies(test_scan_sane kolbatwain kolba_fake_dsm)
endif()
