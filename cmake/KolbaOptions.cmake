# Compile options every target of the project links (warnings, sanitizers).
add_library(kolba_build_options INTERFACE)
target_compile_options(kolba_build_options INTERFACE -Wall -Wextra)
if(KOLBA_SANITIZE)
  target_compile_options(kolba_build_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(kolba_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(KOLBA_FUZZ)
  # Libraries get coverage instrumentation; the fuzz targets add -fsanitize=fuzzer.
  target_compile_options(kolba_build_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(kolba_build_options INTERFACE -fsanitize=address,undefined)
endif()

# Shared libraries are linked with --no-undefined, so a missing symbol fails the build, not
# the dlopen at run time. clang puts a sanitizer's runtime into executables only, so in a
# clang build with a sanitizer (the fuzz build, -fsanitize=thread in the flags) the
# libraries' sanitizer hooks stay undefined until the program loads them.
set(KOLBA_LINK_NO_UNDEFINED ON)
if(KOLBA_FUZZ OR (CMAKE_CXX_COMPILER_ID MATCHES "Clang" AND
   (KOLBA_SANITIZE OR "${CMAKE_CXX_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" MATCHES "-fsanitize=")))
  set(KOLBA_LINK_NO_UNDEFINED OFF)
endif()
