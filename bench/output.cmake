# Assembly and output: the PDF step as a process of its own, for peer-pdfstep.sh.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/kolba_pdfstep.cpp)
  add_executable(kolba_pdfstep kolba_pdfstep.cpp)
  target_link_libraries(kolba_pdfstep PRIVATE kolba_output kolba_build_options)
endif()
# The multi-page TIFF writer as a process of its own, for peer-multitiff.sh.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/kolba_multitiff.cpp)
  add_executable(kolba_multitiff kolba_multitiff.cpp)
  target_link_libraries(kolba_multitiff PRIVATE kolba_output kolba_workspace kolba_build_options)
endif()
