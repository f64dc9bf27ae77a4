# Office export: 20 assembled A4 pages (200 dpi PNG) into a new Writer document stored
# as ODT, next to a plain UNO script inserting the same pictures (the office's own work).
if(TARGET kolba_office AND TARGET kolba_uno AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/bench_office.cpp)
  add_executable(bench_office bench_office.cpp)
  target_include_directories(bench_office PRIVATE ${PROJECT_SOURCE_DIR}/tests/office)
  target_link_libraries(bench_office PRIVATE kolba_office Qt6::Gui kolba_build_options)
  target_compile_definitions(bench_office PRIVATE
    KOLBA_OFFICE_FLOOR_SCRIPT="${CMAKE_CURRENT_SOURCE_DIR}/office_floor.py")
endif()
