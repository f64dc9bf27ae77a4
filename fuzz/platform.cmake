# Parsers of the platform layer: settings lists, profiles and the registry file.
if(TARGET kolba_platform)
  kolba_add_fuzzer(NAME fuzz_stringlist SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_stringlist.cpp LIBS kolba_platform)
endif()
if(TARGET kolba_platform_core)
  kolba_add_fuzzer(NAME fuzz_profile SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_profile.cpp LIBS kolba_platform_core)
endif()
