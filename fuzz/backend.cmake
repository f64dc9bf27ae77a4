# The CUPS backend's parser of another process's environment.
if(TARGET kolba_cupshost AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_session_environ.cpp)
  kolba_add_fuzzer(NAME fuzz_session_environ SOURCES fuzz_session_environ.cpp LIBS kolba_cupshost)
endif()
