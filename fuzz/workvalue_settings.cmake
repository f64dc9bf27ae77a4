# Reading params.ini (any bytes) into the work value's fields.
if(TARGET kolba_shell AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_workvalue_settings.cpp)
  kolba_add_fuzzer(NAME fuzz_workvalue_settings
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_workvalue_settings.cpp
    LIBS kolba_shell)
endif()
