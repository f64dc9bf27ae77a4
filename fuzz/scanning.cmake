# The bitmap a scanner's data source delivers: BMP file header and the in-memory view.
kolba_add_fuzzer(NAME fuzz_scan_dib SOURCES fuzz_scan_dib.cpp LIBS kolba_workspace)
