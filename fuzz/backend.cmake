# The CUPS backend's parser of another process's environment, and its readers of the
# device address, of a process's status and of login.defs.
if(TARGET kolba_cupshost AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_session_environ.cpp)
  kolba_add_fuzzer(NAME fuzz_session_environ SOURCES fuzz_session_environ.cpp LIBS kolba_cupshost)
endif()
if(TARGET kolba_cupshost AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_backend_readers.cpp)
  kolba_add_fuzzer(NAME fuzz_backend_readers SOURCES fuzz_backend_readers.cpp LIBS kolba_cupshost)
endif()
