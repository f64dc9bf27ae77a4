# The folder list files of the save dialog.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_folderlist.cpp)
  kolba_add_fuzzer(NAME fuzz_folderlist
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_folderlist.cpp
    LIBS kolba_output)
endif()
# Assembly and output: the TIFF patch and the JPEG header reader of the PDF document.
if(TARGET kolba_output)
  kolba_add_fuzzer(NAME fuzz_tiffpatch SOURCES fuzz_tiffpatch.cpp LIBS kolba_output)
endif()
if(TARGET kolba_pdfdoc)
  kolba_add_fuzzer(NAME fuzz_jpegheader SOURCES fuzz_jpegheader.cpp LIBS kolba_pdfdoc)
endif()
