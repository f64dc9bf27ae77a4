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
