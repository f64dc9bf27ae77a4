# The bitmap a scanner's data source delivers: BMP file header and the in-memory view.
kolba_add_fuzzer(NAME fuzz_scan_dib SOURCES fuzz_scan_dib.cpp LIBS kolba_workspace)
# The data source's conversion of SANE frames into that bitmap.
pkg_check_modules(KOLBA_FUZZ_SANE IMPORTED_TARGET sane-backends)
if(KOLBA_FUZZ_SANE_FOUND)
  kolba_add_fuzzer(NAME fuzz_sane_frame
    SOURCES fuzz_sane_frame.cpp ${PROJECT_SOURCE_DIR}/src/platform/twain/SaneDevice.cpp
    LIBS kolba_workspace PkgConfig::KOLBA_FUZZ_SANE)
endif()
