# The image drawing object and its pixel helpers.
foreach(t test_drawing test_drawing_files)
  kolba_add_test(NAME ${t} LABEL unit SOURCES ${t}.cpp drawing_fixtures.cpp LIBS kolba_imaging ZLIB::ZLIB)
endforeach()
kolba_add_test(NAME test_drawing_text LABEL unit QAPP
  SOURCES test_drawing_text.cpp drawing_fixtures.cpp LIBS kolba_imaging ZLIB::ZLIB)
