# The language-file reader (any bytes, any encoding) over the built-in texts.
if(TARGET kolba_shell AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_langfile.cpp)
  kolba_add_fuzzer(NAME fuzz_langfile
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_langfile.cpp
    LIBS kolba_shell)
endif()

# The kept icon pictures in the user's cache folder.
if(TARGET kolba_shell AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_iconstore.cpp)
  kolba_add_fuzzer(NAME fuzz_iconstore
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_iconstore.cpp
    LIBS kolba_shell)
endif()
