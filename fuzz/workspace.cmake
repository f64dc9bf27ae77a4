# Image files as the workspace reads them: type check, size and resolution,
# decoding a page and the pixel edits on it. Needs no display.
kolba_add_fuzzer(NAME fuzz_imagefile SOURCES fuzz_imagefile.cpp LIBS kolba_imaging)
