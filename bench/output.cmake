# Assembly and output: the PDF step as a process of its own, for peer-pdfstep.sh.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/kolba_pdfstep.cpp)
  add_executable(kolba_pdfstep kolba_pdfstep.cpp)
  target_link_libraries(kolba_pdfstep PRIVATE kolba_output kolba_build_options)
endif()
