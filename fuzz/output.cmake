# The folder list files of the save dialog.
if(TARGET kolba_output AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_folderlist.cpp)
  kolba_add_fuzzer(NAME fuzz_folderlist
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_folderlist.cpp
    LIBS kolba_output)
endif()
